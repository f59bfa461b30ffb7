#pragma once

// The shell log velmora-pos.log in the data folder: rotated at start when
// larger than 8 MiB, opened for appending; the backend's output goes into
// it through duplicates of the handle.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop {

inline constexpr std::uint64_t kShellLogRotateBytes = 8388608;

// The open file descriptor (append mode, close-on-exec).
TextResult<int> open_shell_log(const std::string& data_folder);

// "<UTC RFC 3339 with microseconds>Z  WARN <message>\n"; failures are lost.
void write_shell_log_warning(int fd, std::string_view message);

std::string shell_log_timestamp();

}  // namespace velmora::desktop
