#pragma once

// The bytes a TCP socket's peer has acknowledged, read from the kernel.

#include <cstdint>
#include <optional>

namespace velmora::app::wire {

// All bytes the peer of the connected TCP socket `fd` has acknowledged since
// it connected; nothing when the kernel does not tell.
std::optional<std::uint64_t> peer_acked_bytes(int fd);

}  // namespace velmora::app::wire
