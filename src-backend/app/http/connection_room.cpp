#include "app/http/connection_room.hpp"

#include <algorithm>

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
    case ConnectionPhase::Accepted:
      return RoomPlace{RoomRank::Held, look.since, false};
    case ConnectionPhase::KeptAlive:
      // Answered, the peer still taking the reply's last bytes.
      if (look.reply_left && moved && (keeping || look.moved > lately)) {
        return RoomPlace{RoomRank::Moving, look.moved, true};
      }
      return RoomPlace{RoomRank::Idle, look.since, false};
    case ConnectionPhase::Head:
      return RoomPlace{look.since > now - limits.fresh_request_age ? RoomRank::Fresh : RoomRank::Waiting, look.since,
                       false};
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

}  // namespace

std::optional<RoomPlace> room_place(const wire::ConnectionLook& look, Clock::time_point now,
                                    const ServerLimits& limits) {
  auto place = rank_place(look, now, limits);
  if (place) place->credentialed = look.credentialed;
  return place;
}

bool gives_way_before(const RoomPlace& a, const RoomPlace& b) {
  if (a.credentialed != b.credentialed) return !a.credentialed;
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.key != b.key) return a.key < b.key;
  return !a.writing && b.writing;
}

std::optional<std::size_t> choose_for_room(std::span<const std::optional<wire::ConnectionLook>> looks,
                                           Clock::time_point now, const ServerLimits& limits) {
  std::optional<std::size_t> chosen;
  std::optional<RoomPlace> best;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (!looks[i]) continue;
    auto place = room_place(*looks[i], now, limits);
    if (!place || (best && !gives_way_before(*place, *best))) continue;
    best = place;
    chosen = i;
  }
  return chosen;
}

}  // namespace velmora::app::server
