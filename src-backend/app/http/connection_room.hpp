#pragma once

// Which connection makes room for a newcomer at the connection cap.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/http/http_limits.hpp"
#include "app/http/http_server_stream.hpp"

namespace velmora::app::server {

// The order in which connections give way, first to last: those at rest
// (lingering, or idle; a till's once past `resting_age` since its answer),
// a terminal's beyond its share, those without credentials at work, a
// till's idle lately, those without credentials waiting on the server or
// with an answer on its way, a till's at work; at rest, those without before those with; within each
// group by rank. A till: a connection whose requests have shown the
// credentials their routes need, or whose head still coming shows
// credentials that held lately (ConnectionLook::credentialed; beyond a terminal's share,
// terminal_room_share, as many of its connections as it holds beyond it,
// those that give way first, count as without).
enum class RoomRank : std::uint8_t {
  Ending,   // answered with its body unread, dropping the rest before it closes; or,
            // without credentials, answered with a refusal (its last bytes may be leaving)
  Idle,     // kept alive since its answer, its peer taking nothing lately
  Waiting,  // waited on its peer too long: a head begun over `fresh_request_age` ago,
            // one without credentials that has taken `quiet_head_age` (to its last
            // byte while its bytes wait unread), one
            // whose peer sent no byte for `quiet_head_age` (none since it connected), a
            // transfer whose peer has been quiet for `quiet_transfer_age` (a reply whose
            // peer's window is full: `full_window_age`), or one whose
            // peer has sent or taken no byte of it for `fresh_request_age`
  Fresh,    // a head begun lately whose peer sent a byte lately, a transfer whose peer
            // has not moved yet
  Moving,   // a transfer whose peer sent or took a byte within that age, or whose full
            // window keeps reopening at `body_floor_rate` on average, or a
            // kept-alive one whose reply's last bytes the peer is still taking,
            // or whose reply is still on its way, sent and not acknowledged
            // yet, to a peer whose kernel answers (`landing`)
  Held,     // waiting on the server, not on its peer: a body its route is not reading
            // now (by the time of the look), one accepted and not read from yet, or a
            // fresh head whose bytes the socket holds unread
};

// A connection's place in that order: its group, then without credentials,
// then among tills the terminal holding the most connections first, then
// its rank, then the oldest `key` first; at the same key a reader goes
// before a writer.
struct RoomPlace {
  RoomRank rank = RoomRank::Idle;
  std::chrono::steady_clock::time_point key;
  bool writing = false;
  bool credentialed = false;
  // Idle, answered within `resting_age`: a till's is still at work.
  bool lately = false;
  // A till's: the connections its terminal holds (set by choose_for_room).
  std::size_t held = 0;
  // Reading a request's head, or accepted and not read from yet; `read`:
  // the former (the server has read from it).
  bool head = false;
  bool read = false;
  // One of a terminal's connections beyond its share (set by
  // choose_for_room): it gives way before any other at work, without a wait.
  bool beyond_share = false;
  // Kept alive, its answer still on its way (ConnectionLook::landing):
  // without credentials it goes with those waiting on the server.
  bool landing = false;
  // A fresh head whose lost segment is being sent again
  // (ConnectionLook::resending): begun lately, whenever it began.
  bool resending = false;
};

// Where a connection stands at `now`; nothing for one that is never closed
// to make room (a request being served).
std::optional<RoomPlace> room_place(const wire::ConnectionLook& look, std::chrono::steady_clock::time_point now,
                                    const ServerLimits& limits);

// Whether `a` gives way before `b`.
bool gives_way_before(const RoomPlace& a, const RoomPlace& b);

// Whether the listener holds newcomers back a while before closing it: it
// waits on the server, it is fresh (a head begun lately, a transfer not yet
// seen moving: perhaps a till's newcomer whose first bytes are on their
// way), its answer is on its way, or it is a till's connection at work.
bool worth_a_wait(const RoomPlace& place);


// The connections one terminal's credentials keep their rank for: a share
// of the cap (ServerLimits::terminal_share_percent), at least one.
std::size_t terminal_room_share(const ServerLimits& limits);

// The connection to close and its place.
struct RoomChoice {
  std::size_t index = 0;
  RoomPlace place;
};

// The connection to close among `looks` (nothing: a closed one), or none.
// Of a terminal holding more connections than its share (busy ones
// counted), those beyond it that give way first count as without
// credentials. A till's connection at work or idle lately is never chosen
// while another terminal holds more connections (busy ones counted): that
// one's give way first, or none does and the newcomer waits.
std::optional<RoomChoice> choose_for_room(std::span<const std::optional<wire::ConnectionLook>> looks,
                                          std::chrono::steady_clock::time_point now, const ServerLimits& limits);

// The first `most_kept` connections in the order they give way at this
// look (choose_for_room: the first of them).
std::vector<RoomChoice> order_for_room(std::span<const std::optional<wire::ConnectionLook>> looks,
                                       std::chrono::steady_clock::time_point now, const ServerLimits& limits,
                                       std::size_t most_kept);

// Past a newcomer's wait, the one of `order` (the first in the order they
// give way) to close for it, or none (it waits on): the first, but none
// while that is a head without credentials begun within `quiet_head_age`
// (perhaps a till's in a few pieces over a slow link) or fresh with a lost
// segment being sent again, one the server has
// yet to read (accepted, or its bytes held unread), however long, or an
// answer on its way; and when
// it is a till's, first one without credentials waiting on the server (a
// body its route is not reading), and none while such heads are there (they
// turn quiet or are served), unless its terminal holds over half its share:
// then it.
std::optional<std::size_t> past_wait_choice(std::span<const RoomChoice> order,
                                            std::chrono::steady_clock::time_point now, const ServerLimits& limits);

// Past a newcomer's whole wait, the one of `order` to close for it: the
// first, but when that is a till's, the first head without credentials after
// it that the server has read from (its next bytes perhaps held unread), if
// any: not a till's kept-alive connection for a head that keeps coming, nor
// one just accepted (perhaps a till's newcomer).
std::size_t over_wait_choice(std::span<const RoomChoice> order);

}  // namespace velmora::app::server
