#pragma once

// Which connection makes room for a newcomer at the connection cap.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "app/http/http_limits.hpp"
#include "app/http/http_server_stream.hpp"

namespace velmora::app::server {

// The order in which connections give way, first to last.
enum class RoomRank : std::uint8_t {
  Idle,     // kept alive since its answer, its peer taking nothing lately
  Waiting,  // waited on its peer too long: a head begun over `fresh_request_age` ago, a
            // transfer whose peer has been quiet for `quiet_transfer_age`, or one whose
            // peer has sent or taken no byte of it for `fresh_request_age`
  Fresh,    // a head begun lately, a transfer whose peer has not moved yet
  Moving,   // a transfer whose peer sent or took a byte within `quiet_transfer_age`, one
            // the server itself holds, or a kept-alive one whose reply's last bytes the
            // peer is still taking
};

// A connection's place in that order: its rank, then the oldest `key` first;
// at the same key a reader goes before a writer.
struct RoomPlace {
  RoomRank rank = RoomRank::Idle;
  std::chrono::steady_clock::time_point key;
  bool writing = false;
};

// Where a connection stands at `now`; nothing for one that is never closed
// to make room (a request being served).
std::optional<RoomPlace> room_place(const wire::ConnectionLook& look, std::chrono::steady_clock::time_point now,
                                    const ServerLimits& limits);

// Whether `a` gives way before `b`.
bool gives_way_before(const RoomPlace& a, const RoomPlace& b);

// The connection to close among `looks` (nothing: a closed one), or none.
std::optional<std::size_t> choose_for_room(std::span<const std::optional<wire::ConnectionLook>> looks,
                                           std::chrono::steady_clock::time_point now, const ServerLimits& limits);

}  // namespace velmora::app::server
