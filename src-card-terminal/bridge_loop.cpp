#include "base/text.hpp"
#include "src-card-terminal/bridge_loop.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "src-card-terminal/answer_writer.hpp"
#include "src-card-terminal/redsys_tpvpc/card_operations.hpp"
#include "src-card-terminal/redsys_tpvpc/session.hpp"
#include "src-card-terminal/request_parser.hpp"
#include "src-card-terminal/text.hpp"

namespace velmora::card_terminal {
namespace {

enum class ReadStatus { Line, End, Failed };

// Reads up to and including the next LF; removes the LF and one CR before it.
ReadStatus read_line(std::FILE* in, std::string& line, std::string& failure) {
  line.clear();
  bool any = false;
  for (;;) {
    const int c = std::fgetc(in);
    if (c == EOF) {
      if (std::ferror(in)) {
        failure = std::string("reading standard input failed: ") + std::strerror(errno);
        return ReadStatus::Failed;
      }
      if (!any) return ReadStatus::End;
      break;
    }
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!velmora::is_valid_utf8(line)) {
    failure = "stream did not contain valid UTF-8";
    return ReadStatus::Failed;
  }
  return ReadStatus::Line;
}

bool write_answer(std::FILE* out, const TerminalOutcome& outcome, std::string& failure) {
  std::string text = answer_text(outcome);
  text.push_back('\n');
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    failure = std::string("writing the answer failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int run_bridge(std::FILE* in, std::FILE* out, std::FILE* err, const LocalClock& clock) {
  redsys_tpvpc::TpvpcSession session;
  std::string line;
  std::optional<std::string> failure;
  for (;;) {
    std::string reason;
    const ReadStatus status = read_line(in, line, reason);
    if (status == ReadStatus::End) break;
    if (status == ReadStatus::Failed) {
      failure = std::move(reason);
      break;
    }
    TerminalOutcome outcome = failed(codes::kOperationFailed);
    {
      auto request = parse_card_terminal_request(line);
      if (request) {
        outcome = redsys_tpvpc::dispatch_card_request(*request, session, clock);
      } else {
        std::fprintf(err, "invalid card terminal request: %s\n", request.error().c_str());
        std::fflush(err);
      }
    }
    if (!write_answer(out, outcome, reason)) {
      failure = std::move(reason);
      break;
    }
  }
  redsys_tpvpc::close_session(session);
  if (failure) {
    std::fprintf(err, "Error: %s\n", failure->c_str());
    std::fflush(err);
    return 1;
  }
  return 0;
}

}  // namespace velmora::card_terminal
