/*
 * Formats log events as single escaped lines and passes them to a queue whose own thread writes
 * standard output. Callers build the line first and then take one mutex, under which the seal, the
 * test sink and the queue are tried in that order. Rate-limited events also pass a per-kind rate
 * kept under that mutex, and the summary of what it left out is written either before the next
 * limited line or by the writer thread. With neither a sink nor an installed queue, lines are
 * discarded.
 */
#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

#include "base/environment_setting.hpp"
#include "base/log_queue.hpp"

namespace velmora::logging {
namespace {

// Guards the globals below. It is taken before the queue's own mutex, as push runs under it, so
// code holding the queue's mutex must not wait for this one.
std::mutex g_mutex;
LineQueue* g_queue = nullptr;  // never destroyed: the process ends without joining it
std::function<void(std::string_view)> g_test_sink;
RateLimits g_rate_limits;
QueueLimits g_queue_limits;
LineRate g_rate;  // emit_limited's lines
bool g_sealed = false;  // the process's last line was written

// Names are padded to five characters so that messages line up.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return " INFO";
}

std::string utc_now_text() {
  using namespace std::chrono;
  auto now = time_point_cast<microseconds>(system_clock::now());
  auto secs = time_point_cast<seconds>(now);
  // The remainder within the second, 0 to 999999, hence the six padded digits: half a second is
  // written as .500000.
  auto micros = (now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

// The caller holds g_mutex. The seal comes first, so it silences a test sink too.
void write_locked(std::string line) {
  if (g_sealed) return;
  if (g_test_sink) {
    // The sink runs with g_mutex held, so it must not log or call back into this code.
    g_test_sink(line);
    return;
  }
  if (g_queue) g_queue->push(std::move(line));
}

// The summary of the lines emit_limited left out in the seconds now over;
// empty when there is none.
std::string left_out_line_locked(std::chrono::steady_clock::time_point now) {
  if (!g_rate.summary_pending()) return {};
  auto left_out = g_rate.take_summary(now);
  if (left_out.empty()) return {};
  std::vector<Field> fields;
  fields.reserve(left_out.size());
  // Each kind becomes a field name and its count the value, giving for example " refused=3".
  for (const auto& kind : left_out) fields.emplace_back(kind.kind, kind.count);
  return format_line(utc_now_text(), Level::Warn, "log lines left out over the rate", fields);
}

// Called by the writer thread now and then, so a summary does not wait for
// the next limited line.
std::optional<std::string> due_left_out_line() noexcept {
  try {
    std::lock_guard lock(g_mutex);
    auto line = left_out_line_locked(std::chrono::steady_clock::now());
    // The line is returned, not pushed: the calling writer thread puts it in its own queue.
    if (line.empty()) return std::nullopt;
    return line;
  } catch (...) {
    return std::nullopt;
  }
}

constexpr WholeSetting kQueueLines{"VELMORA_LOG_QUEUE_LINES", 1, std::uint64_t{1} << 24};
constexpr WholeSetting kRateLines{"VELMORA_LOG_RATE_LINES", 1, std::uint64_t{1} << 32};
constexpr WholeSetting kRateBytes{"VELMORA_LOG_RATE_BYTES", 1, std::uint64_t{1} << 40};
constexpr WholeSetting kRateCredentialedBytes{"VELMORA_LOG_RATE_CREDENTIALED_BYTES", 1, std::uint64_t{1} << 40};
// The listed settings are the same constants that install_console_logging reads, so the start's
// check and the use share one range.
constexpr std::array kLogSettings{kQueueLines, kRateLines, kRateBytes, kRateCredentialedBytes};

// Bytes of `c` once escaped.
std::size_t escaped_size(unsigned char c) {
  switch (c) {
    case '\n':
    case '\r':
    case '\t':
    case '\\':
      return 2;
    default:
      return c < 0x20 || c == 0x7f ? 4 : 1;
  }
}

// Where a value whose escaped form takes more than `max_bytes` is cut: the
// bytes kept, at a character boundary; npos when it is kept whole.
std::size_t cut_point(std::string_view value, std::size_t max_bytes) {
  std::size_t escaped = 0;
  std::size_t kept = 0;  // bytes of `value` up to the last whole character
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if ((c & 0xC0) != 0x80) kept = i;
    if (escaped >= max_bytes) return (c & 0xC0) == 0x80 ? kept : i;
    escaped += escaped_size(c);
  }
  return std::string_view::npos;
}

std::string cut_mark(std::size_t bytes) { return "... (" + std::to_string(bytes) + " bytes)"; }

}  // namespace

std::string escape_field_value(std::string_view value, std::size_t max_bytes) {
  auto cut = cut_point(value, max_bytes);
  // With npos, substr keeps the whole value.
  std::string_view kept = value.substr(0, cut);
  std::string out;
  out.reserve(kept.size());
  for (auto c : kept) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (escaped_size(static_cast<unsigned char>(c)) == 4) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  if (cut != std::string_view::npos) out += cut_mark(value.size());
  return out;
}

// Cuts by escaped size but returns the text unescaped, because format_line escapes it later as a
// field value; escaping here too would double each backslash.
std::string cut_peer_text(std::string_view text, std::size_t max_bytes) {
  auto cut = cut_point(text, max_bytes);
  if (cut == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, cut)) + cut_mark(text.size());
}

std::string format_line(std::string_view utc_timestamp, Level level, std::string_view message,
                        std::span<const Field> fields) {
  std::string line;
  line.reserve(64 + message.size());
  line += utc_timestamp;
  line += ' ';
  line += level_name(level);
  line += ' ';
  line += escape_field_value(message, kMaxFieldBytes);
  for (const auto& f : fields) {
    line += ' ';
    // The name is written unescaped, unlike message and value, so it must be a fixed text and not
    // come from a client.
    line += f.name;
    line += '=';
    line += escape_field_value(f.value);
  }
  return line;
}

std::span<const WholeSetting> log_settings() { return kLogSettings; }

ConsoleLimits console_limits() {
  std::lock_guard lock(g_mutex);
  return {g_queue_limits.max_lines, g_rate_limits};
}

void install_console_logging() {
  std::lock_guard lock(g_mutex);
  if (g_queue) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::exit(101);
  }
  QueueLimits limits;
  limits.max_lines = whole_setting_or(kQueueLines, limits.max_lines);
  RateLimits rate;
  rate.lines_per_kind = whole_setting_or(kRateLines, rate.lines_per_kind);
  rate.bytes_per_second = whole_setting_or(kRateBytes, rate.bytes_per_second);
  rate.credentialed_bytes_per_second = whole_setting_or(kRateCredentialedBytes, rate.credentialed_bytes_per_second);
  g_queue_limits = limits;
  g_rate_limits = rate;
  g_rate = LineRate(rate);
  // The first callback runs with the queue's mutex held and so must not take g_mutex; the second
  // does take it, which works because the queue releases its own mutex around that call.
  g_queue = new LineQueue(
      STDOUT_FILENO, limits,
      [](std::uint64_t dropped) {
        return format_line(utc_now_text(), Level::Warn, "log lines dropped while standard output was not draining",
                           {{"dropped", dropped}});
      },
      due_left_out_line);
}

// Has no level filter, unlike emit. Writing and sealing share one lock, so no other line can slip
// in between.
void emit_last(Level level, std::string_view /*target*/, std::string_view message,
               std::initializer_list<Field> fields) noexcept {
  try {
    std::string line = format_line(utc_now_text(), level, message, fields);
    std::lock_guard lock(g_mutex);
    write_locked(std::move(line));
    g_sealed = true;
  } catch (...) {
    // The log is sealed even when the line could not be made. The lock of the try block was
    // released on the way here, so taking it again cannot deadlock.
    std::lock_guard lock(g_mutex);
    g_sealed = true;
  }
}

void flush_console_logging(std::chrono::milliseconds limit) {
  LineQueue* queue = nullptr;
  {
    std::lock_guard lock(g_mutex);
    queue = g_queue;
  }
  // Waits without g_mutex: holding it would block every emit and also the writer thread's summary
  // callback, which the queue may need to finish before it is empty. The copied pointer stays
  // valid because the queue is not destroyed.
  if (queue) queue->flush(limit);
}

void emit(Level level, std::string_view /*target*/, std::string_view message,
          std::initializer_list<Field> fields) noexcept {
  if (level == Level::Debug || level == Level::Trace) return;
  try {
    std::string line = format_line(utc_now_text(), level, message, fields);
    std::lock_guard lock(g_mutex);
    write_locked(std::move(line));
  } catch (...) {
    // The line is lost; the caller goes on.
  }
}

void emit_limited(std::string_view kind, Level level, std::string_view /*target*/, std::string_view message,
                  std::initializer_list<Field> fields, RateShare share) noexcept {
  if (level == Level::Debug || level == Level::Trace) return;
  try {
    std::string line = format_line(utc_now_text(), level, message, fields);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_mutex);
    // The summary of the past seconds goes out ahead of the new line, whether or not that line is
    // admitted.
    if (auto left_out = left_out_line_locked(now); !left_out.empty()) write_locked(std::move(left_out));
    // The extra byte is the line feed the queue adds. The size counts towards the rate, which is
    // why the line is formatted before it is known to be admitted.
    if (g_rate.admit(kind, line.size() + 1, now, share)) write_locked(std::move(line));
  } catch (...) {
    // The line is lost; the caller goes on.
  }
}

void set_line_sink_for_tests(std::function<void(std::string_view line)> sink) {
  std::lock_guard lock(g_mutex);
  g_test_sink = std::move(sink);
  // A fresh rate keeps counts and pending summaries of one test out of the next.
  g_rate = LineRate(g_rate_limits);
}

}  // namespace velmora::logging
