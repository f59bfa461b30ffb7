#pragma once

// Structured log lines with escaped field values.

#include <chrono>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/environment_setting.hpp"
#include "base/log_rate.hpp"

namespace velmora::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

// Longest text a message or field value is written with (bytes, escaped);
// a longer one is cut with its byte length noted.
inline constexpr std::size_t kMaxFieldBytes = 2048;

// Longest a peer's own text (what a refusal repeats of the request) adds to
// a limited line (bytes, escaped); see cut_peer_text.
inline constexpr std::size_t kMaxPeerTextBytes = 256;

// One named field of an event. Text values have their control characters
// escaped when written, so client-sent text cannot forge a log line.
struct Field {
  std::string_view name;
  std::string value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Field(std::string_view n, T v) : name(n), value(std::to_string(v)) {}
};

// Installs the process-wide console logger (standard output, info level).
// Lines are queued and written by one thread; when standard output stops
// taking them the queue fills and further lines are dropped and counted,
// and a failed write loses its lines, counted alike, without ending the
// logging. The queue holds 8192 lines unless VELMORA_LOG_QUEUE_LINES gives
// another number (at most 2^24). Lines written by emit_limited follow
// RateLimits, unless VELMORA_LOG_RATE_LINES (lines of a kind a second, at
// most 2^32) or VELMORA_LOG_RATE_BYTES (bytes a second, all kinds) or
// VELMORA_LOG_RATE_CREDENTIALED_BYTES (the further bytes a second of
// credentialed lines; each at most 1 TiB) give others; log_settings lists
// them for the start's check, which refuses any other value.
// Ends the process when called twice.
void install_console_logging();
std::span<const WholeSetting> log_settings();

// The console logger's limits in force (the defaults before it is installed).
struct ConsoleLimits {
  std::size_t queue_lines = 0;
  RateLimits rate;
};
ConsoleLimits console_limits();

// Waits at most `limit` for the queued lines to be written.
void flush_console_logging(std::chrono::milliseconds limit);

// Writes one event; events below info are discarded. Nothing is thrown: a
// line that cannot be formatted or written is lost.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {}) noexcept;

// Writes the process's last line: every event after it is discarded, so
// work still ending meanwhile cannot follow it.
void emit_last(Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields = {}) noexcept;

// Writes an event a peer can cause at will (one per request) at a bounded
// rate, by `kind` (a fixed name, written as a field name): the lines over the
// rate are left out, and once their second is over one WARN line
// "log lines left out over the rate" gives the count of each kind
// (`<kind>=<count>`). A request whose credentials passed writes with
// RateShare::Credentialed: its kinds and a share of bytes are its own.
void emit_limited(std::string_view kind, Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}, RateShare share = RateShare::Open) noexcept;

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, message, fields);
}

// Formats one line (without its line feed) as the console writes it.
std::string format_line(std::string_view utc_timestamp, Level level, std::string_view message,
                        std::span<const Field> fields);
inline std::string format_line(std::string_view utc_timestamp, Level level, std::string_view message,
                               std::initializer_list<Field> fields) {
  return format_line(utc_timestamp, level, message, std::span<const Field>(fields.begin(), fields.size()));
}

// Escapes control characters and backslashes of a field value; a value
// whose escaped form is longer than `max_bytes` is cut at a character
// boundary and followed by "... (N bytes)" with its unescaped length.
std::string escape_field_value(std::string_view value, std::size_t max_bytes = kMaxFieldBytes);

// `text` as written into a field: when its escaped form is longer than
// `max_bytes`, cut there at a character boundary and followed by
// "... (N bytes)" with its length, the same cut escape_field_value makes.
std::string cut_peer_text(std::string_view text, std::size_t max_bytes = kMaxPeerTextBytes);

// Tests capture lines here instead of standard output; pass nullptr to restore.
void set_line_sink_for_tests(std::function<void(std::string_view line)> sink);

}  // namespace velmora::logging
