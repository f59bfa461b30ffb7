#pragma once

// The shell log velmora-pos.log in the data folder, written by the shell
// alone: its own lines, the backend's output and its error output through
// relays. Rotated by size, at start and while it is written: the log goes
// to velmora-pos.previous.log, that one to velmora-pos.previous.2.log, and
// the oldest is gone (at most 3 × 8 MiB in all).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop {

inline constexpr std::uint64_t kShellLogRotateBytes = 8388608;
// Old files kept beside the log.
inline constexpr int kShellLogOldFiles = 2;

// The open file descriptor (append mode, close-on-exec); a log larger than
// `rotate_bytes` is rotated first. Writes through the functions below keep
// it at most `rotate_bytes` (a single longer line excepted): the file is
// rotated between lines before it would pass that. A failed rotation
// empties the log.
TextResult<int> open_shell_log(const std::string& data_folder, std::uint64_t rotate_bytes = kShellLogRotateBytes);
// Closes a descriptor open_shell_log gave.
void close_shell_log(int fd);

// Appends `bytes` (whole lines) as they are; failures are lost.
void write_shell_log_bytes(int fd, std::string_view bytes);

enum class ShellLogLevel { Info, Warn, Error };

// "<UTC RFC 3339 with microseconds>Z <level, five wide> <message>\n", the
// backend's own line format ("  INFO ", "  WARN ", " ERROR "); failures are
// lost.
void write_shell_log_line(int fd, ShellLogLevel level, std::string_view message);
void write_shell_log_warning(int fd, std::string_view message);

// A child's error output as shell log lines: each line it writes becomes an
// ERROR line (longer lines are cut at kRelayLineBytes), or the level `watch`
// answers for it when given (told each line as it comes). The relay reads on
// a thread of its own, owns the read end and ends at end of file.
inline constexpr std::size_t kRelayLineBytes = 4096;
struct ErrorRelay;
using RelayLineWatch = std::function<ShellLogLevel(std::string_view line)>;
// Null when no thread can be started (the read end is closed then).
std::shared_ptr<ErrorRelay> relay_errors_to_shell_log(int read_fd, int log_fd, RelayLineWatch watch = {});
// A child's output as it is, line by line (a line longer than
// kRelayOutputBytes is written in pieces); otherwise as the error relay.
inline constexpr std::size_t kRelayOutputBytes = 65536;
std::shared_ptr<ErrorRelay> relay_output_to_shell_log(int read_fd, int log_fd);
// The last line relayed, once every writer has closed its end or `wait` has
// passed; empty when none came.
std::string last_relayed_line(ErrorRelay& relay, std::chrono::milliseconds wait);

std::string shell_log_timestamp();

}  // namespace velmora::desktop
