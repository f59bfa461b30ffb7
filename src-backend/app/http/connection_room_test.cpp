#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/http/connection_room.hpp"

namespace velmora::app::server {
namespace {

using wire::ConnectionLook;
using wire::ConnectionPhase;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const Clock::time_point kNow = Clock::time_point{} + std::chrono::hours(1);
constexpr auto kNone = Clock::time_point::min();

Clock::time_point ago(int ms) { return kNow - milliseconds(ms); }

// The defaults: a head is fresh for 1 s, a transfer moving for 10 s after its last byte.
const ServerLimits kLimits{};

struct Named {
  const char* name;
  ConnectionLook look;
};

ConnectionLook waiting_for_bytes(ConnectionPhase phase, int ms) {
  return {phase, ago(ms), kNone, false, Clock::time_point{}, false};
}
// Answered `ms` ago, the reply's last bytes still in the socket.
ConnectionLook kept_sending(int ms) {
  ConnectionLook look = waiting_for_bytes(ConnectionPhase::KeptAlive, ms);
  look.reply_left = true;
  return look;
}
ConnectionLook kept(int ms) { return waiting_for_bytes(ConnectionPhase::KeptAlive, ms); }
ConnectionLook head(int ms) { return waiting_for_bytes(ConnectionPhase::Head, ms); }
ConnectionLook busy(int ms) { return waiting_for_bytes(ConnectionPhase::Busy, ms); }
// A body begun `start` ms ago, its last byte `moved` ms ago (-1: none yet),
// a read waiting since `waiting` ms ago (-1: not reading now).
ConnectionLook body(int start, int moved, int waiting) {
  return {ConnectionPhase::Body, ago(start), moved < 0 ? kNone : ago(moved), waiting >= 0,
          waiting < 0 ? Clock::time_point{} : ago(waiting), false};
}
// A reply whose write waits since `waiting` ms ago, the peer's last byte `moved` ms ago (-1: none yet).
ConnectionLook reply(int waiting, int moved) {
  return {ConnectionPhase::Writing, ago(waiting), moved < 0 ? kNone : ago(moved), true, ago(waiting), false};
}

// The names in the order the connections give way, one newcomer at a time;
// the ones never closed are left out.
std::vector<std::string> closing_order(std::vector<Named> table) {
  std::vector<std::string> order;
  std::vector<std::optional<ConnectionLook>> looks;
  for (const auto& named : table) looks.emplace_back(named.look);
  while (auto chosen = choose_for_room(looks, kNow, kLimits)) {
    order.push_back(table[*chosen].name);
    looks[*chosen].reset();
  }
  return order;
}

TEST(ConnectionRoom, WhoGivesWayFirst) {
  using Order = std::vector<std::string>;
  const struct Case {
    const char* name;
    std::vector<Named> table;
    Order order;
  } cases[] = {
      {"the kept-alive one first, though younger; then the oldest head",
       {{"old head", head(5000)}, {"kept", kept(10)}, {"young head", head(20)}},
       Order{"kept", "old head", "young head"}},
      {"kept alive with its reply's last bytes still going out: after the heads",
       {{"kept sending", kept_sending(3000)}, {"head", head(10)}, {"kept", kept(10)}},
       Order{"kept", "head", "kept sending"}},
      {"a request being served never",
       {{"busy", busy(60000)}, {"head", head(10)}},
       Order{"head"}},
      // Newcomers that keep the table full of fresh heads, beside a till's
      // download and upload that move bytes: the heads go, oldest first.
      {"fresh heads before transfers that move",
       {{"download", reply(50, 5)},
        {"upload", body(3000, 1, 1)},
        {"head 600", head(600)},
        {"head 10", head(10)},
        {"head 300", head(300)}},
       Order{"head 600", "head 300", "head 10", "download", "upload"}},
      {"a slow reader between its bursts still moves",
       {{"slow reader", reply(8000, 8000)}, {"head", head(100)}},
       Order{"head", "slow reader"}},
      // A reply whose peer never took a byte since its write began waiting
      // stands with the fresh heads by that time, and past the quiet age
      // with the slow ones.
      {"a reply not seen moving yet, by the start of its wait",
       {{"head 500", head(500)}, {"reply 200", reply(200, -1)}, {"head 100", head(100)}},
       Order{"head 500", "reply 200", "head 100"}},
      {"quiet transfers wait on their peer since their last byte",
       {{"slow head", head(5000)},
        {"quiet reply", reply(12000, -1)},
        {"stopped body", body(20000, 11000, 11000)},
        {"fresh head", head(10)}},
       Order{"quiet reply", "stopped body", "slow head", "fresh head"}},
      {"a body the route is not reading waits on the server: it moves",
       {{"held body", body(30000, 25000, -1)}, {"fresh head", head(10)}},
       Order{"fresh head", "held body"}},
      {"a body read waits since the read began, not since the last byte",
       {{"body", body(30000, 20000, 100)}, {"head 500", head(500)}},
       Order{"head 500", "body"}},
      {"among moving transfers, the one quiet the longest first",
       {{"reply quiet 3 s", reply(3000, 3000)}, {"body quiet 1 s", body(5000, 1000, 1000)},
        {"reply quiet 2 s", reply(4000, 2000)}},
       Order{"reply quiet 3 s", "reply quiet 2 s", "body quiet 1 s"}},
      {"at the same time a reader before a writer",
       {{"reply", reply(2000, -1)}, {"head", head(2000)}},
       Order{"head", "reply"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(closing_order(c.table), c.order);
  }
}

TEST(ConnectionRoom, TheLimitsSetTheEdges) {
  ServerLimits limits;
  limits.fresh_request_age = milliseconds(200);
  limits.quiet_transfer_age = milliseconds(500);
  const struct Case {
    const char* name;
    ConnectionLook look;
    RoomRank rank;
  } cases[] = {
      {"head just within the fresh age", head(199), RoomRank::Fresh},
      {"head at the fresh age", head(200), RoomRank::Waiting},
      {"reply moved just within the quiet age", reply(2000, 499), RoomRank::Moving},
      {"reply moved at the quiet age", reply(2000, 500), RoomRank::Waiting},
      {"reply waiting just within the quiet age, never moved", reply(499, -1), RoomRank::Fresh},
      {"reply waiting at the quiet age, never moved", reply(500, -1), RoomRank::Waiting},
      {"body waiting a read, never moved", body(100, -1, 100), RoomRank::Fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto place = room_place(c.look, kNow, limits);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->rank, c.rank);
  }
}

}  // namespace
}  // namespace velmora::app::server
