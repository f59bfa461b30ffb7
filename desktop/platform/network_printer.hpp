#pragma once

// Raw bytes to a network printer over TCP: first resolved address only,
// 5 s to connect, 5 s for each send; nothing is read back.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace velmora::desktop::platform {

struct NetworkPrintLimits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds send{5000};
};

// A failure is the resolver's or the socket's text.
TextResult<void> send_to_network_printer(const std::string& host, std::uint16_t port,
                                         std::span<const std::uint8_t> bytes, NetworkPrintLimits limits = {});

}  // namespace velmora::desktop::platform
