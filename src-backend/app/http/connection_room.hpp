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

// The order in which connections give way, first to last, among those
// whose requests have shown the credentials their routes need and among
// those whose requests have not; every one of the first kind goes after
// every one of the second.
enum class RoomRank : std::uint8_t {
  Ending,   // answered with its body unread, dropping the rest before it closes
  Idle,     // kept alive since its answer, its peer taking nothing lately
  Waiting,  // waited on its peer too long: a head begun over `fresh_request_age` ago, a
            // transfer whose peer has been quiet for `quiet_transfer_age` (a reply whose
            // peer's window is full: `full_window_age`), or one whose
            // peer has sent or taken no byte of it for `fresh_request_age`
  Fresh,    // a head begun lately, a transfer whose peer has not moved yet
  Moving,   // a transfer whose peer sent or took a byte within that age, or whose full
            // window keeps reopening at `body_floor_rate` on average, or a
            // kept-alive one whose reply's last bytes the peer is still taking
  Held,     // waiting on the server, not on its peer: a body its route is not reading
            // now (by the time of the look), or one accepted and not read from yet
};

// A connection's place in that order: without credentials first, then its
// rank, then the oldest `key` first; at the same key a reader goes before a writer.
struct RoomPlace {
  RoomRank rank = RoomRank::Idle;
  std::chrono::steady_clock::time_point key;
  bool writing = false;
  bool credentialed = false;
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
