#pragma once

// Serial ports: the system's list (/sys/class/tty entries backed by a
// device) and one exclusive write of a frame: 8N1, no flow control, DTR and
// RTS inactive, a write limit, then a flush (drain) and close.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora::desktop::platform {

// Device paths ("/dev/ttyUSB0"), by name.
TextResult<std::vector<std::string>> list_serial_ports();

struct SerialWriteError {
  bool opened = false;  // false: the open or the settings failed
  std::string text;
};

// `port`: a device path, or a name under /dev.
Result<void, SerialWriteError> write_serial_frame(const std::string& port, std::uint32_t baud_rate,
                                                  std::string_view frame,
                                                  std::chrono::milliseconds write_limit = std::chrono::milliseconds(800));

}  // namespace velmora::desktop::platform
