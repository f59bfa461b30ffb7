// Stand-in for the card-terminal vendor library, for tests. It offers the
// five exports and is driven by a script file named by the environment
// variable VELMORA_TPVPC_SCRIPT, one line per call:
//
//   <export> <result> [reply]
//
// where <export> is ini, pinpad, comcontable or consulta. Each export takes
// the next line written for it; without one, ini answers 0 and the operation
// exports answer 99 with an empty reply. In a reply, {order} stands for the
// call's order number, {amount} for its amount, {now} for the local time as
// "YYYY-MM-DD HH:MM:SS" and {now-N} for that time N seconds earlier. The
// reply's bytes are copied as they stand (ISO-8859-1).
//
// Every call, and the loading and unloading of the library, is appended as
// one line to the file named by VELMORA_TPVPC_LOG, null pointers as <null>.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "src-card-terminal/platform/tpvpc_exports.hpp"

namespace {

struct Step {
  std::int32_t result = 0;
  std::string reply;
};

std::map<std::string, std::deque<Step>>& script() {
  static std::map<std::string, std::deque<Step>> steps = [] {
    std::map<std::string, std::deque<Step>> read;
    const char* path = std::getenv("VELMORA_TPVPC_SCRIPT");
    if (path == nullptr) return read;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const auto first = line.find(' ');
      if (first == std::string::npos) continue;
      const auto second = line.find(' ', first + 1);
      Step step;
      step.result = static_cast<std::int32_t>(std::strtol(line.substr(first + 1, second - first - 1).c_str(), nullptr, 10));
      if (second != std::string::npos) step.reply = line.substr(second + 1);
      read[line.substr(0, first)].push_back(step);
    }
    return read;
  }();
  return steps;
}

Step next_step(const std::string& name, std::int32_t fallback) {
  auto& queue = script()[name];
  if (queue.empty()) return Step{fallback, {}};
  Step step = queue.front();
  queue.pop_front();
  return step;
}

std::string arg(const char* text) { return text == nullptr ? "<null>" : text; }

void log_line(const std::string& line) {
  const char* path = std::getenv("VELMORA_TPVPC_LOG");
  if (path == nullptr) return;
  if (std::FILE* out = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fclose(out);
  }
}

std::string local_time_text(long seconds_back) {
  const std::time_t now = std::time(nullptr) - seconds_back;
  std::tm fields{};
#if defined(_WIN32)
  localtime_s(&fields, &now);
#else
  localtime_r(&now, &fields);
#endif
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &fields);
  return buffer;
}

std::string expand(const std::string& reply, const char* order, const char* amount) {
  std::string out;
  std::size_t pos = 0;
  while (pos < reply.size()) {
    const auto open = reply.find('{', pos);
    const auto close = open == std::string::npos ? open : reply.find('}', open);
    if (close == std::string::npos) {
      out.append(reply, pos, std::string::npos);
      break;
    }
    out.append(reply, pos, open - pos);
    const std::string key = reply.substr(open + 1, close - open - 1);
    if (key == "order") {
      out += arg(order);
    } else if (key == "amount") {
      out += arg(amount);
    } else if (key == "now") {
      out += local_time_text(0);
    } else if (key.rfind("now-", 0) == 0) {
      out += local_time_text(std::strtol(key.c_str() + 4, nullptr, 10));
    } else {
      out.append(reply, open, close - open + 1);
    }
    pos = close + 1;
  }
  return out;
}

std::int32_t answer(const std::string& name, const char* order, const char* amount, char* reply,
                    std::int32_t size) {
  const Step step = next_step(name, 99);
  const std::string text = expand(step.reply, order, amount);
  if (reply != nullptr && size > 0) {
    const auto count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size));
    std::memcpy(reply, text.data(), count);
    if (count < static_cast<std::size_t>(size)) reply[count] = '\0';
  }
  return step.result;
}

struct LoadLog {
  LoadLog() { log_line("load"); }
  ~LoadLog() { log_line("unload"); }
} load_log;

}  // namespace

VELMORA_TPVPC_EXPORT std::int32_t VELMORA_TPVPC_CALL fnDllIniTpvpcLatente(const char* merchant_code,
                                                                         const char* terminal,
                                                                         const char* signing_key, const char* port,
                                                                         const char* protocol_version) {
  log_line("ini " + arg(merchant_code) + "|" + arg(terminal) + "|" + arg(signing_key) + "|" + arg(port) + "|" +
           arg(protocol_version));
  return next_step("ini", 0).result;
}

VELMORA_TPVPC_EXPORT std::int32_t VELMORA_TPVPC_CALL fnDllParaTpvpcLatente() {
  log_line("para");
  return 0;
}

VELMORA_TPVPC_EXPORT std::int32_t VELMORA_TPVPC_CALL fnDllOperPinPad(const char* amount, const char* order_number,
                                                                    const char* operation, char* reply,
                                                                    std::int32_t size) {
  log_line("pinpad " + arg(amount) + "|" + arg(order_number) + "|" + arg(operation) + "|" + std::to_string(size));
  return answer("pinpad", order_number, amount, reply, size);
}

VELMORA_TPVPC_EXPORT std::int32_t VELMORA_TPVPC_CALL fnDllOperComContable(const char* original_order,
                                                                         const char* original_rts,
                                                                         const char* amount,
                                                                         const char* order_number,
                                                                         const char* operation, char* reply,
                                                                         std::int32_t size) {
  log_line("comcontable " + arg(original_order) + "|" + arg(original_rts) + "|" + arg(amount) + "|" +
           arg(order_number) + "|" + arg(operation) + "|" + std::to_string(size));
  return answer("comcontable", order_number, amount, reply, size);
}

#if !defined(VELMORA_STANDIN_WITHOUT_QUERY)
VELMORA_TPVPC_EXPORT std::int32_t VELMORA_TPVPC_CALL fnDllOperConsulta(
    const char* reserved1, const char* reserved2, const char* order_number, const char* window_start,
    const char* window_end, const char* operation, const char* reserved3, const char* flag, char* reply,
    std::int32_t size) {
  log_line("consulta " + arg(reserved1) + "|" + arg(reserved2) + "|" + arg(order_number) + "|" + arg(window_start) +
           "|" + arg(window_end) + "|" + arg(operation) + "|" + arg(reserved3) + "|" + arg(flag) + "|" +
           std::to_string(size));
  return answer("consulta", order_number, nullptr, reply, size);
}
#endif
