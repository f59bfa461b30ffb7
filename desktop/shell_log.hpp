#pragma once

// The shell log velmora-pos.log in the data folder: rotated at start when
// larger than 8 MiB, opened for appending; the backend's output goes into
// it through duplicates of the handle, its error output through a relay.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop {

inline constexpr std::uint64_t kShellLogRotateBytes = 8388608;

// The open file descriptor (append mode, close-on-exec).
TextResult<int> open_shell_log(const std::string& data_folder);

enum class ShellLogLevel { Warn, Error };

// "<UTC RFC 3339 with microseconds>Z <level, five wide> <message>\n", the
// backend's own line format ("  WARN ", " ERROR "); failures are lost.
void write_shell_log_line(int fd, ShellLogLevel level, std::string_view message);
void write_shell_log_warning(int fd, std::string_view message);

// A child's error output as shell log lines: each line it writes becomes an
// ERROR line (longer lines are cut at kRelayLineBytes). The relay reads on a
// thread of its own, owns the read end and ends at end of file.
inline constexpr std::size_t kRelayLineBytes = 4096;
struct ErrorRelay;
// Null when no thread can be started (the read end is closed then).
std::shared_ptr<ErrorRelay> relay_errors_to_shell_log(int read_fd, int log_fd);
// The last line relayed, once every writer has closed its end or `wait` has
// passed; empty when none came.
std::string last_relayed_line(ErrorRelay& relay, std::chrono::milliseconds wait);

std::string shell_log_timestamp();

}  // namespace velmora::desktop
