#include "app/http/connection_room.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace velmora::app::server {

using wire::ConnectionPhase;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<RoomPlace> rank_place(const wire::ConnectionLook& look, Clock::time_point now,
                                    const ServerLimits& limits) {
  const auto lately = now - (look.window_full ? limits.full_window_age : limits.quiet_transfer_age);
  const bool moved = look.moved != Clock::time_point::min();
  // A reader whose window keeps reopening, at the floor rate on average.
  const bool keeping = look.window_full && look.keeps_floor;
  switch (look.phase) {
    case ConnectionPhase::Busy:
      return std::nullopt;
    case ConnectionPhase::Accepted: {
      RoomPlace place{RoomRank::Held, look.since, false};
      place.head = true;
      return place;
    }
    case ConnectionPhase::KeptAlive:
      // Refused without credentials: nothing of it is worth keeping.
      if (look.refused && !look.credentialed) return RoomPlace{RoomRank::Ending, look.since, false};
      // Answered, the reply still on its way to a peer whose kernel answers,
      // whatever it took before: it waits on the link, not on its peer.
      if (look.reply_left && look.landing) {
        RoomPlace place{RoomRank::Moving, look.since, true};
        place.landing = true;
        return place;
      }
      // Answered, the peer still taking the reply's last bytes.
      if (look.reply_left && moved && (keeping || look.moved > lately)) {
        return RoomPlace{RoomRank::Moving, look.moved, true};
      }
      return RoomPlace{RoomRank::Idle, look.since, false, false, look.since > now - limits.resting_age};
    case ConnectionPhase::Head: {
      const bool fresh = look.since > now - limits.fresh_request_age;
      RoomPlace place{RoomRank::Waiting, look.since, false};
      place.head = true;
      place.read = true;
      // A head without credentials still coming `quiet_head_age` after it
      // began, or whose last byte came that late, is no till's, whatever
      // its pieces; unless a lost segment of it is being sent again.
      const auto taken = (look.unread ? look.heard : now) - look.since;
      if (!look.credentialed && !look.resending && taken >= limits.quiet_head_age) return place;
      // A fresh head whose bytes the server has not read yet waits on the server.
      if (fresh && look.unread) place.rank = RoomRank::Held;
      // One whose peer has sent nothing for `quiet_head_age` (nothing at all
      // since it connected, or the rest of a head begun) waits on its peer.
      else if (fresh && look.heard > now - limits.quiet_head_age) place.rank = RoomRank::Fresh;
      place.resending = fresh && look.resending && place.rank == RoomRank::Fresh;
      return place;
    }
    case ConnectionPhase::Lingering:
      return RoomPlace{RoomRank::Ending, look.since, false};
    case ConnectionPhase::Body:
    case ConnectionPhase::Writing:
      break;
  }
  const bool writing = look.phase == ConnectionPhase::Writing;
  // A body the route is not reading now waits on the server, not the peer.
  if (!look.waiting) return RoomPlace{RoomRank::Held, now, writing};
  // The peer has owed bytes since then without a byte.
  const auto quiet_since = std::max(look.moved, look.waiting_since);
  if (!moved) {
    return RoomPlace{quiet_since > now - limits.fresh_request_age ? RoomRank::Fresh : RoomRank::Waiting, quiet_since,
                     writing};
  }
  return RoomPlace{keeping || quiet_since > lately ? RoomRank::Moving : RoomRank::Waiting, quiet_since, writing};
}

// Lingering, or idle: a till's only once past the resting age.
bool at_rest(const RoomPlace& place) {
  return place.rank == RoomRank::Ending || (place.rank == RoomRank::Idle && !(place.credentialed && place.lately));
}

// The groups that give way in turn: at rest; a terminal's beyond its share,
// whatever they do; without credentials at work, except those waiting on
// the server; a till's idle lately; without credentials waiting on the
// server (perhaps a till's newcomer, not read yet) or with an answer on its
// way; a till's at work.
int room_group(const RoomPlace& place) {
  if (at_rest(place)) return 0;
  if (place.beyond_share) return 1;
  if (!place.credentialed) return place.rank == RoomRank::Held || place.landing ? 4 : 2;
  return place.rank == RoomRank::Idle ? 3 : 5;
}

}  // namespace

std::optional<RoomPlace> room_place(const wire::ConnectionLook& look, Clock::time_point now,
                                    const ServerLimits& limits) {
  auto place = rank_place(look, now, limits);
  if (place) place->credentialed = look.credentialed;
  return place;
}

bool gives_way_before(const RoomPlace& a, const RoomPlace& b) {
  if (room_group(a) != room_group(b)) return room_group(a) < room_group(b);
  if (a.credentialed != b.credentialed) return !a.credentialed;
  if (a.credentialed && a.held != b.held) return a.held > b.held;
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.key != b.key) return a.key < b.key;
  return !a.writing && b.writing;
}

bool worth_a_wait(const RoomPlace& place) {
  return !at_rest(place) && !place.beyond_share &&
         (place.credentialed || place.rank == RoomRank::Held || place.rank == RoomRank::Fresh || place.landing);
}

std::optional<std::size_t> past_wait_choice(std::span<const RoomChoice> order, Clock::time_point now,
                                            const ServerLimits& limits) {
  // A head without credentials begun lately, or one the server has yet to
  // read (accepted, or its bytes unread), however long it has waited, or an
  // answer on its way: the server's or the link's wait is no fault of its
  // peer's (perhaps a till's).
  const auto young = [&](const RoomPlace& p) {
    if (p.credentialed || p.beyond_share) return false;
    if (p.landing) return true;
    if (!p.head) return false;
    return p.rank == RoomRank::Held ||
           (p.rank == RoomRank::Fresh && (p.resending || p.key > now - limits.quiet_head_age));
  };
  if (order.empty() || young(order.front().place)) return std::nullopt;
  if (!order.front().place.credentialed) return 0;
  // A terminal holding over half its share: its own give way, not a
  // newcomer it may be keeping out.
  if (order.front().place.held * 2 > terminal_room_share(limits)) return 0;
  // A till's first: one without credentials waiting on the server before
  // it (a body its route is not reading); none while heads begun lately
  // turn quiet or are served.
  bool young_seen = false;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto& place = order[i].place;
    if (young(place)) {
      young_seen = true;
    } else if (!place.credentialed && place.rank == RoomRank::Held) {
      return i;
    }
  }
  if (young_seen) return std::nullopt;
  return 0;
}

std::size_t over_wait_choice(std::span<const RoomChoice> order) {
  if (order.empty() || !order.front().place.credentialed) return 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (!order[i].place.credentialed && order[i].place.read) return i;
  }
  return 0;
}

std::size_t terminal_room_share(const ServerLimits& limits) {
  const std::size_t percent = std::min<std::uint32_t>(limits.terminal_share_percent, 100);
  return std::max<std::size_t>(1, limits.max_connections * percent / 100);
}

std::optional<RoomChoice> choose_for_room(std::span<const std::optional<wire::ConnectionLook>> looks,
                                          Clock::time_point now, const ServerLimits& limits) {
  auto order = order_for_room(looks, now, limits, 1);
  if (order.empty()) return std::nullopt;
  return order.front();
}

std::vector<RoomChoice> order_for_room(std::span<const std::optional<wire::ConnectionLook>> looks,
                                       Clock::time_point now, const ServerLimits& limits, std::size_t most_kept) {
  // Each terminal's connections (its requests being served counted) and
  // those of them that may give way.
  struct Holding {
    std::size_t count = 0;
    std::vector<std::size_t> places;
  };
  std::unordered_map<std::uint64_t, Holding> terminals;
  for (const auto& look : looks) {
    if (look && look->credentialed) ++terminals[look->terminal].count;
  }
  std::vector<std::optional<RoomPlace>> places(looks.size());
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (!looks[i]) continue;
    places[i] = room_place(*looks[i], now, limits);
    if (!places[i] || !looks[i]->credentialed) continue;
    auto& held = terminals[looks[i]->terminal];
    places[i]->held = held.count;
    held.places.push_back(i);
  }
  // Beyond its share, a terminal's connections that give way first go
  // before any other at work, as many as it holds beyond the share.
  const std::size_t share = terminal_room_share(limits);
  std::size_t most = 0;
  for (auto& [terminal, held] : terminals) {
    most = std::max(most, held.count);
    if (held.count <= share) continue;
    const std::size_t beyond = std::min(held.count - share, held.places.size());
    const auto before = [&](std::size_t a, std::size_t b) { return gives_way_before(*places[a], *places[b]); };
    std::partial_sort(held.places.begin(), held.places.begin() + static_cast<std::ptrdiff_t>(beyond),
                      held.places.end(), before);
    for (std::size_t k = 0; k < beyond; ++k) {
      places[held.places[k]]->credentialed = false;
      places[held.places[k]]->beyond_share = true;
    }
  }
  // A till's connection at work or idle lately is not closed for a
  // newcomer while another terminal holds more connections: that one's
  // give way, or the newcomer waits (and is refused).
  std::vector<RoomChoice> order;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!places[i]) continue;
    const auto& place = *places[i];
    if (place.credentialed && !at_rest(place) && terminals[looks[i]->terminal].count < most) continue;
    order.push_back(RoomChoice{i, place});
  }
  const auto first = [](const RoomChoice& a, const RoomChoice& b) {
    if (gives_way_before(a.place, b.place)) return true;
    return !gives_way_before(b.place, a.place) && a.index < b.index;
  };
  const std::size_t kept = std::min(most_kept, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), first);
  order.resize(kept);
  return order;
}

}  // namespace velmora::app::server
