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

// Longest request line kept; longer lines are skipped to their end.
constexpr std::size_t kMaxRequestLine = 1024 * 1024;

enum class ReadStatus { Line, TooLong, NotUtf8, End, Failed };

// Reads up to and including the next LF; removes the LF and one CR before it.
// Keeps at most kMaxRequestLine bytes (plus a CR) of a line.
ReadStatus read_line(std::FILE* in, std::string& line, std::string& failure) {
  line.clear();
  bool any = false;
  bool too_long = false;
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
    if (c == '\n') break;
    if (line.size() > kMaxRequestLine) {
      too_long = true;
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!too_long && !line.empty() && line.back() == '\r') line.pop_back();
  if (too_long || line.size() > kMaxRequestLine) {
    line.clear();
    return ReadStatus::TooLong;
  }
  if (!velmora::is_valid_utf8(line)) return ReadStatus::NotUtf8;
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

void report_invalid(std::FILE* err, const std::string& reason) {
  std::fprintf(err, "invalid card terminal request: %s\n", reason.c_str());
  std::fflush(err);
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
    if (status == ReadStatus::Line) {
      auto request = parse_card_terminal_request(line);
      if (request) {
        outcome = redsys_tpvpc::dispatch_card_request(*request, session, clock);
      } else {
        report_invalid(err, request.error());
      }
    } else {
      report_invalid(err, status == ReadStatus::TooLong ? "line is longer than 1 MiB"
                                                        : "line is not valid UTF-8");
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
