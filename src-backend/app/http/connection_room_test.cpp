#include <gtest/gtest.h>

#include <cstdint>
#include <span>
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

// The defaults: a head, or a transfer whose peer has not moved yet, is fresh
// for 1 s; a transfer moving for 1 s after its peer's last byte.
const ServerLimits kLimits{};

struct Named {
  const char* name;
  ConnectionLook look;
};

// Since `ms` ago; a head's peer sent its last byte just now.
ConnectionLook waiting_for_bytes(ConnectionPhase phase, int ms) {
  ConnectionLook look{phase, ago(ms), kNone, false, Clock::time_point{}, false};
  look.heard = kNow;
  return look;
}
// Answered `ms` ago, the reply's last bytes still in the socket, the peer's
// last byte of them `moved` ms ago (-1: none since the request).
ConnectionLook kept_sending(int ms, int moved) {
  ConnectionLook look = waiting_for_bytes(ConnectionPhase::KeptAlive, ms);
  look.reply_left = true;
  if (moved >= 0) look.moved = ago(moved);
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

// The same connection, a request of which showed the credentials its route
// needs, those of the terminal keyed `terminal`.
ConnectionLook till(ConnectionLook look, std::uint64_t terminal = 1) {
  look.credentialed = true;
  look.terminal = terminal;
  return look;
}
// Answered `ms` ago with its body unread, dropping the rest.
ConnectionLook lingering(int ms) { return waiting_for_bytes(ConnectionPhase::Lingering, ms); }
// Accepted `ms` ago, not read from yet.
ConnectionLook accepted(int ms) { return waiting_for_bytes(ConnectionPhase::Accepted, ms); }

// The names in the order the connections give way, one newcomer at a time;
// the ones never closed are left out.
std::vector<std::string> closing_order(std::vector<Named> table, const ServerLimits& limits = kLimits) {
  std::vector<std::string> order;
  std::vector<std::optional<ConnectionLook>> looks;
  for (const auto& named : table) looks.emplace_back(named.look);
  while (auto chosen = choose_for_room(looks, kNow, limits)) {
    order.push_back(table[chosen->index].name);
    looks[chosen->index].reset();
  }
  return order;
}

using Order = std::vector<std::string>;

// Connections in states, and the order they give way in.
struct OrderCase {
  const char* name;
  std::vector<Named> table;
  Order order;
};

void expect_orders(std::span<const OrderCase> cases, const ServerLimits& limits = kLimits) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(closing_order(c.table, limits), c.order);
  }
}

TEST(ConnectionRoom, WhoGivesWayFirst) {
  const OrderCase cases[] = {
      {"the kept-alive one first, though younger; then the oldest head",
       {{"old head", head(5000)}, {"kept", kept(10)}, {"young head", head(20)}},
       Order{"kept", "old head", "young head"}},
      {"kept alive with its reply's last bytes still going out: after the heads",
       {{"kept sending", kept_sending(3000, 20)}, {"head", head(10)}, {"kept", kept(10)}},
       Order{"kept", "head", "kept sending"}},
      // Replies piled up in the socket of a peer that reads none of them.
      {"kept alive with reply bytes the peer does not take: idle",
       {{"head", head(10)}, {"unread", kept_sending(50, -1)}, {"long unread", kept_sending(3000, 12000)}},
       Order{"long unread", "unread", "head"}},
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
      {"a reader between its bursts still moves",
       {{"reader", reply(2000, 200)}, {"head", head(100)}},
       Order{"head", "reader"}},
      {"a reader that stopped taking its reply before the heads",
       {{"head", head(100)}, {"stopped reader", reply(3000, 1500)}},
       Order{"stopped reader", "head"}},
      // A reply whose peer never took a byte since its write began waiting
      // stands with the fresh heads by that time, and past the fresh age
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
       {{"reply quiet 250 ms", reply(3000, 250)}, {"body quiet 100 ms", body(5000, 100, 100)},
        {"reply quiet 200 ms", reply(4000, 200)}},
       Order{"reply quiet 250 ms", "reply quiet 200 ms", "body quiet 100 ms"}},
      {"at the same time a reader before a writer",
       {{"reply", reply(2000, -1)}, {"head", head(2000)}},
       Order{"head", "reply"}},
  };
  expect_orders(cases);
}

// A till's connection at work goes after every connection whose requests
// have shown no credentials, whatever either moves; among each kind the
// order stays.
TEST(ConnectionRoom, ConnectionsWithoutCredentialsGiveWayFirst) {
  const OrderCase cases[] = {
      {"a till kept alive after transfers that move and fresh heads",
       {{"till kept", till(kept(5000))},
        {"reader", reply(3000, 10)},
        {"trickling body", body(2000, 100, 100)},
        {"head", head(10)}},
       Order{"head", "trickling body", "reader", "till kept"}},
      // Between the window updates of a slow reader its reply ranks Waiting.
      {"a till's download between window updates after fresh heads",
       {{"till download", till(reply(5000, 2500))}, {"head 10", head(10)}, {"head 500", head(500)}},
       Order{"head 500", "head 10", "till download"}},
      {"a till's next head, slow, after a body that moves",
       {{"till head", till(head(5000))}, {"trickling body", body(3000, 100, 100)}},
       Order{"trickling body", "till head"}},
      {"among tills the order stays",
       {{"till download", till(reply(3000, 10))}, {"till head", till(head(5000))}, {"till kept", till(kept(10))}},
       Order{"till kept", "till head", "till download"}},
      {"a request being served never, with or without credentials",
       {{"till busy", till(busy(60000))}, {"busy", busy(60000)}, {"till head", till(head(10))}},
       Order{"till head"}},
      {"answered with its body unread: before the kept-alive ones",
       {{"kept", kept(5000)}, {"lingering", lingering(100)}, {"till lingering", till(lingering(200))}},
       Order{"lingering", "kept", "till lingering"}},
      // Nothing is known yet of one accepted and not read from, nor does a
      // body its route is not reading wait on its peer; a till idle is not
      // at work.
      {"waiting on the server: after transfers that move and a till idle, before a till at work",
       {{"accepted", accepted(500)},
        {"held body", body(30000, 25000, -1)},
        {"reader", reply(3000, 10)},
        {"till kept", till(kept(10))},
        {"till head", till(head(10))},
        {"accepted later", accepted(100)}},
       Order{"reader", "till kept", "accepted", "accepted later", "held body", "till head"}},
  };
  expect_orders(cases);
}

// A head begun `ms` ago whose peer sent its last byte `heard` ms ago (for
// one that sent none, since it connected, its wait in the backlog counted).
ConnectionLook quiet_head(int ms, int heard) {
  ConnectionLook look = head(ms);
  look.heard = ago(heard);
  return look;
}
ConnectionLook refused(ConnectionLook look) {
  look.refused = true;
  return look;
}
ConnectionLook unread(ConnectionLook look) {
  look.unread = true;
  return look;
}

// Beside peers that reopen as soon as they are refused: their refused
// connections give way first, while a fresh request whose bytes the server
// has not read yet waits on the server, not on its peer (a newcomer waits a
// while rather than close it).
TEST(ConnectionRoom, RefusedConnectionsGiveWayAndUnreadRequestsWaitOnTheServer) {
  const OrderCase cases[] = {
      {"refused without credentials, its last bytes still leaving: first",
       {{"head", head(10)}, {"kept", kept(10)}, {"refused leaving", refused(kept_sending(100, 5))}},
       Order{"refused leaving", "kept", "head"}},
      {"refused without credentials, its reply gone: before the kept-alive ones",
       {{"kept", kept(5000)}, {"refused", refused(kept(10))}},
       Order{"refused", "kept"}},
      {"a till's connection answered with a refusal keeps its place",
       {{"till refused", till(refused(kept_sending(100, 5)))}, {"head", head(10)},
        {"till refused idle", till(refused(kept(10)))}},
       Order{"head", "till refused idle", "till refused"}},
      {"a fresh head held unread: after heads waiting on their peer and a till idle",
       {{"unread head", unread(quiet_head(300, 250))},
        {"head", head(10)},
        {"till kept", till(kept(10))},
        {"accepted", accepted(100)},
        {"till head", till(head(10))}},
       Order{"head", "till kept", "unread head", "accepted", "till head"}},
      {"a slow head is not spared by an unread byte",
       {{"slow unread", unread(head(5000))}, {"head", head(10)}},
       Order{"slow unread", "head"}},
  };
  expect_orders(cases);
  EXPECT_TRUE(worth_a_wait(*room_place(unread(head(10)), kNow, kLimits)));
  // A fresh head may be a till's newcomer whose bytes are on their way; a slow one is not spared.
  EXPECT_TRUE(worth_a_wait(*room_place(head(10), kNow, kLimits)));
  EXPECT_FALSE(worth_a_wait(*room_place(head(5000), kNow, kLimits)));
  EXPECT_FALSE(worth_a_wait(*room_place(refused(kept_sending(100, 5)), kNow, kLimits)));
}


// Peers that connect and send nothing, or part of a head, or a head a byte
// at a time, keep the table full of heads begun lately: those whose peer
// has gone quiet give way at once, oldest first, before transfers that move;
// a head whose bytes are still coming (a till's over a slow link) is spared
// while a newcomer waits, and so is one the server has yet to read.
TEST(ConnectionRoom, QuietHeadsGiveWayAtOnceOldestFirst) {
  const OrderCase cases[] = {
      {"nothing sent since connecting, however lately accepted",
       {{"till head coming", head(200)},
        {"connected 800 ms ago, accepted now", quiet_head(5, 800)},
        {"connected 400 ms ago, accepted lately", quiet_head(100, 400)},
        {"reader", reply(3000, 10)}},
       Order{"connected 400 ms ago, accepted lately", "connected 800 ms ago, accepted now", "till head coming",
             "reader"}},
      {"a partial head gone quiet before a head coming a byte lately",
       {{"trickling head", quiet_head(250, 100)},
        {"partial head", quiet_head(500, 490)},
        {"stalled head", quiet_head(700, 300)}},
       Order{"stalled head", "partial head", "trickling head"}},
      {"a quiet head before a fresh one held unread",
       {{"unread", unread(head(20))}, {"quiet", quiet_head(20, 600)}},
       Order{"quiet", "unread"}},
  };
  expect_orders(cases);

  const struct {
    const char* name;
    ConnectionLook look;
    bool wait;
  } waits[] = {
      {"connected, nothing sent for 800 ms", quiet_head(5, 800), false},
      {"a partial head, its peer quiet for 400 ms", quiet_head(400, 400), false},
      {"a head a byte every 0.5 s, between its bytes", quiet_head(600, 350), false},
      {"a head whose next piece came a round trip ago", quiet_head(250, 100), true},
      {"a head just begun", head(5), true},
      {"a quiet head held unread", unread(quiet_head(50, 800)), true},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    auto place = room_place(w.look, kNow, kLimits);
    ASSERT_TRUE(place);
    EXPECT_EQ(worth_a_wait(*place), w.wait);
  }
}

// `table` and `more` after it.
std::vector<Named> with(std::vector<Named> table, const std::vector<Named>& more) {
  table.insert(table.end(), more.begin(), more.end());
  return table;
}

// The name of the connection a newcomer closes once past its wait ("none":
// it waits on).
std::string past_wait(const std::vector<Named>& table) {
  std::vector<std::optional<ConnectionLook>> looks;
  for (const auto& named : table) looks.emplace_back(named.look);
  const auto order = order_for_room(looks, kNow, kLimits, looks.size());
  const auto chosen = past_wait_choice(order, kNow, kLimits);
  return chosen ? table[order[*chosen].index].name : "none";
}

// Answered `ms` ago, its reply on its way: none of it acknowledged yet, the
// peer's kernel answering.
ConnectionLook landing(int ms) {
  ConnectionLook look = kept_sending(ms, -1);
  look.landing = true;
  return look;
}

// A till's answer over a long or lossy link is acknowledged a round trip or
// a resend after it left: until then it is no connection at rest, whose
// close would drop the answer unseen, but one that waits on the link, with
// those that wait on the server, after the strangers' heads and transfers,
// and a newcomer past its wait waits on for it as for them; once its
// peer's kernel stops answering, or its answer is taken, it rests.
TEST(ConnectionRoom, AnAnswerOnItsWayIsNoConnectionAtRest) {
  const OrderCase cases[] = {
      {"after every head, quiet or fresh, and a reader; before one not read yet",
       {{"answer on its way", landing(2400)},
        {"accepted", accepted(10)},
        {"connected, nothing sent", quiet_head(5, 800)},
        {"fresh head", head(10)},
        {"kept", kept(10)},
        {"reader", reply(3000, 10)}},
       Order{"kept", "connected, nothing sent", "fresh head", "reader", "answer on its way", "accepted"}},
      {"its peer's kernel no longer answering, or its answer taken: at rest",
       {{"peer silent", kept_sending(2400, -1)}, {"fresh head", head(10)}, {"taken", kept(50)}},
       Order{"peer silent", "taken", "fresh head"}},
      {"its first bytes taken lately, the rest on its way: as on its way",
       {{"rest on its way", [] {
          auto look = landing(900);
          look.moved = ago(300);
          return look;
        }()},
        {"fresh head", head(10)},
        {"reader", reply(3000, 10)}},
       Order{"fresh head", "reader", "rest on its way"}},
      {"a till's answered lately, on its way: at work, after a stranger's",
       {{"till's on its way", till(landing(100))}, {"stranger's on its way", landing(2400)}},
       Order{"stranger's on its way", "till's on its way"}},
  };
  expect_orders(cases);
  const auto place = room_place(landing(2400), kNow, kLimits);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->rank, RoomRank::Moving);
  EXPECT_TRUE(worth_a_wait(*place));
  EXPECT_EQ(past_wait({{"answer on its way", landing(2400)}, {"accepted", accepted(10)}}), "none");
  EXPECT_EQ(past_wait({{"answer taken", kept_sending(2400, -1)}, {"accepted", accepted(10)}}), "answer taken");
  // A stranger's refusal gives way first, wherever its bytes are.
  EXPECT_EQ(room_place(refused(landing(100)), kNow, kLimits)->rank, RoomRank::Ending);
}

// A head begun `ms` ago whose peer's bytes came past a lost segment, the
// lost one being sent again: heard meanwhile.
ConnectionLook resending(int ms) {
  ConnectionLook look = head(ms);
  look.resending = true;
  return look;
}

// A till's head whose first segment was lost over a long link, its later
// ones come: it is spared past a newcomer's wait like a head begun lately
// while the lost one is sent again, however long ago it began, within the
// fresh age; a stranger's partial head gone quiet is not.
TEST(ConnectionRoom, AHeadWhoseLostSegmentIsSentAgainIsSparedPastAWait) {
  EXPECT_EQ(past_wait({{"resending", resending(800)}, {"accepted", accepted(10)}}), "none");
  EXPECT_EQ(past_wait({{"heard lately, begun long ago", head(800)}, {"accepted", accepted(10)}}),
            "heard lately, begun long ago");
  EXPECT_EQ(past_wait({{"resending past the fresh age", resending(1000)}, {"accepted", accepted(10)}}),
            "resending past the fresh age");
  EXPECT_EQ(past_wait({{"partial head gone quiet", quiet_head(800, 400)}, {"resending", resending(800)}}),
            "partial head gone quiet");
}

// Past its wait a newcomer still closes no head begun lately (perhaps a
// till's coming in pieces over a slow link, held unread as its next piece
// comes) nor one just accepted; and for it a till's connection only after
// one without credentials the server has long left unread, or when no such
// head is there.
TEST(ConnectionRoom, PastItsWaitANewcomerClosesNoHeadBegunLately) {
  const struct {
    const char* name;
    std::vector<Named> table;
    const char* closed;
  } cases[] = {
      {"a head begun lately, fresh or held unread: none",
       {{"coming", head(100)}, {"busy", busy(50)}}, "none"},
      {"a head begun lately held unread as its next piece comes: none",
       {{"coming", unread(head(100))}, {"busy", busy(50)}}, "none"},
      {"one just accepted: none", {{"accepted", accepted(5)}, {"busy", busy(50)}}, "none"},
      {"a head trickling past the quiet age: it", {{"trickle", head(400)}, {"coming", head(100)}}, "trickle"},
      {"a transfer not yet moving before a head begun lately: it",
       {{"coming", head(100)}, {"body", body(2000, -1, 500)}}, "body"},
      {"a till idle lately while heads begun lately wait on the server: none",
       {{"till kept", till(kept(100))}, {"unread", unread(head(20))}, {"accepted", accepted(5)}}, "none"},
      {"a till idle lately after heads the server left unread long: none",
       {{"till kept", till(kept(100))},
        {"accepted long", accepted(500)},
        {"unread long", unread(quiet_head(800, 750))}},
       "none"},
      {"a till idle lately after a body its route is not reading: that one",
       {{"till kept", till(kept(100))}, {"body held", body(2000, -1, -1)}}, "body held"},
      {"tills only: the first", {{"till head", till(head(10))}, {"till kept", till(kept(100))}}, "till kept"},
      // Its refused requests' connections, beside its newcomers and perhaps a till's.
      {"a terminal holding over half its share idle lately, one left unread long: its own",
       with(std::vector<Named>(13, {"A kept", till(kept(100), 7)}), {{"accepted long", accepted(500)}}),
       "A kept"},
      {"a terminal holding half its share idle lately beside one the server left unread long: none",
       with(std::vector<Named>(12, {"A kept", till(kept(100), 7)}), {{"accepted long", accepted(500)}}), "none"},
      {"every one served: none", {{"busy", busy(50)}}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(past_wait(c.table), c.closed);
  }
}

// The name of the connection a newcomer closes past its whole wait.
std::string over_wait(const std::vector<Named>& table) {
  std::vector<std::optional<ConnectionLook>> looks;
  for (const auto& named : table) looks.emplace_back(named.look);
  const auto order = order_for_room(looks, kNow, kLimits, looks.size());
  return order.empty() ? "none" : table[order[over_wait_choice(order)].index].name;
}

// A head without credentials still coming past the quiet head age (never
// quiet for it, whatever its pieces and pace), or whose last byte came that
// late while its bytes wait unread, gives way to a newcomer at once, oldest
// first: before a head gone quiet lately, never after a till's kept-alive
// connection; not a head that came whole within that age and waits on the
// server, nor a till's over a lossy link whose lost segment is sent again.
TEST(ConnectionRoom, HeadsStillComingPastTheQuietAgeGiveWayWhateverTheirPieces) {
  const OrderCase cases[] = {
      {"still coming at 900 ms before a head gone quiet lately",
       {{"quiet", quiet_head(100, 400)}, {"coming 900", head(900)}, {"coming 100", head(100)}},
       Order{"coming 900", "quiet", "coming 100"}},
      {"one held unread as its next byte comes before a till's idle lately",
       {{"till kept", till(kept(100))}, {"slow", unread(head(800))}, {"accepted", accepted(5)}},
       Order{"slow", "till kept", "accepted"}},
      {"a till's head whose lost segment is sent again after a slow one",
       {{"lossy till head", resending(700)}, {"slow", head(650)}},
       Order{"slow", "lossy till head"}},
      {"one whole within the age, held unread since, after a till's idle lately",
       {{"whole", unread(quiet_head(800, 600))}, {"till kept", till(kept(100))}},
       Order{"till kept", "whole"}},
  };
  expect_orders(cases);

  const struct {
    const char* name;
    std::vector<Named> table;
    const char* past;
    const char* over;
  } cases_past[] = {
      {"one held unread as its next byte comes beside a till idle lately: it",
       {{"till kept", till(kept(100))}, {"slow", unread(head(700))}}, "slow", "slow"},
      {"a head begun lately: none, then it", {{"coming", head(200)}, {"busy", busy(50)}}, "none", "coming"},
      {"a till idle lately beside a head held unread: none, then the head",
       {{"till kept", till(kept(100))}, {"unread", unread(head(20))}}, "none", "unread"},
      {"a till idle lately beside one just accepted (perhaps a till's): none, then the till's",
       {{"till kept", till(kept(100))}, {"accepted", accepted(20)}}, "none", "till kept"},
      {"a till's head still coming: its own", {{"till head", till(head(700))}}, "till head", "till head"},
  };
  for (const auto& c : cases_past) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(past_wait(c.table), c.past);
    EXPECT_EQ(over_wait(c.table), c.over);
  }
  EXPECT_FALSE(worth_a_wait(*room_place(head(700), kNow, kLimits)));
  EXPECT_FALSE(worth_a_wait(*room_place(unread(head(700)), kNow, kLimits)));
  EXPECT_TRUE(worth_a_wait(*room_place(head(250), kNow, kLimits)));
  EXPECT_TRUE(worth_a_wait(*room_place(unread(quiet_head(800, 600)), kNow, kLimits)));
  EXPECT_TRUE(worth_a_wait(*room_place(resending(700), kNow, kLimits)));
}

// The order a look gives is choose_for_room's, one after the other.
TEST(ConnectionRoom, TheOrderOfOneLookIsTheOneByOneChoice) {
  const std::vector<Named> table = {
      {"till kept", till(kept(5000))}, {"reader", reply(3000, 10)}, {"quiet", quiet_head(20, 600)},
      {"head", head(10)},              {"kept", kept(10)},          {"busy", busy(100)},
      {"till head", till(head(10))},   {"lingering", lingering(5)}};
  std::vector<std::optional<ConnectionLook>> looks;
  for (const auto& named : table) looks.emplace_back(named.look);
  Order order;
  for (const auto& choice : order_for_room(looks, kNow, kLimits, 5)) order.push_back(table[choice.index].name);
  Order one_by_one = closing_order(table);
  one_by_one.resize(5);
  EXPECT_EQ(order, one_by_one);
  EXPECT_EQ(order_for_room(looks, kNow, kLimits, 100).size(), table.size() - 1);
}

// Connections at rest give way before those at work, whoever holds them; a
// terminal's credentials keep their rank for its share of the cap only.
TEST(ConnectionRoom, AtRestFirstAndATerminalBeyondItsShareAsWithoutCredentials) {
  ServerLimits limits;
  limits.max_connections = 8;
  limits.terminal_share_percent = 25;  // two connections
  ASSERT_EQ(terminal_room_share(limits), 2u);
  constexpr std::uint64_t kA = 1, kB = 2;
  const OrderCase cases[] = {
      {"a till idle past the resting age before fresh heads and transfers that move",
       {{"till kept", till(kept(12000))},
        {"reader", reply(3000, 10)},
        {"trickling body", body(2000, 100, 100)},
        {"head", head(10)}},
       Order{"till kept", "head", "trickling body", "reader"}},
      {"at rest, without credentials first, then lingering before idle",
       {{"till kept", till(kept(20000))}, {"kept", kept(100)}, {"till lingering", till(lingering(50))},
        {"head", head(10)}},
       Order{"kept", "till lingering", "till kept", "head"}},
      {"a terminal beyond its share: its first ones go as without credentials, then it before one holding less",
       {{"A 5000", till(head(5000), kA)},
        {"A 4000", till(head(4000), kA)},
        {"A 3000", till(head(3000), kA)},
        {"A 2000", till(head(2000), kA)},
        {"fresh head", head(10)},
        {"B 6000", till(head(6000), kB)}},
       Order{"A 5000", "A 4000", "fresh head", "A 3000", "B 6000", "A 2000"}},
      {"its requests being served count toward its share",
       {{"A busy", till(busy(100), kA)}, {"A busy too", till(busy(100), kA)}, {"A head", till(head(3000), kA)},
        {"fresh head", head(10)}},
       Order{"A head", "fresh head"}},
      {"a terminal's lately idle ones beyond its share rest",
       {{"A 300", till(kept(300), kA)},
        {"A 200", till(kept(200), kA)},
        {"A 100", till(kept(100), kA)},
        {"fresh head", head(10)},
        {"B 250", till(kept(250), kB)}},
       Order{"A 300", "fresh head", "A 200", "B 250", "A 100"}},
  };
  expect_orders(cases, limits);

  // What the listener holds newcomers back for, a while, before closing it.
  const struct {
    const char* name;
    ConnectionLook look;
    bool wait;
  } waits[] = {
      {"a till idle past the resting age", till(kept(12000)), false},
      {"a till idle lately", till(kept(100)), true},
      {"a till lingering", till(lingering(100)), false},
      {"a till's head", till(head(10)), true},
      {"accepted, not read from", accepted(10), true},
      {"a fresh head without credentials", head(10), true},
      {"a slow head without credentials", head(5000), false},
  };
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    auto place = room_place(w.look, kNow, kLimits);
    ASSERT_TRUE(place);
    EXPECT_EQ(worth_a_wait(*place), w.wait);
  }
}

// The same reply or kept-alive connection, its peer's window full.
ConnectionLook full(ConnectionLook look) {
  look.window_full = true;
  return look;
}
// A terminal holding many connections, most of them being served, others
// replies its peer takes nothing of, reopening each one closed: its own
// give way, never a till's download that moves nor its kept-alive
// connection; nor does a newcomer wait for one of them beyond its share.
TEST(ConnectionRoom, ATerminalHoldingMoreGivesWayBeforeATillsFew) {
  constexpr std::uint64_t kA = 1, kB = 2;
  const auto a_busy = [&](int n) {
    std::vector<Named> table;
    for (int i = 0; i < n; ++i) table.push_back({"A busy", till(busy(100), kA)});
    return table;
  };
  const std::vector<Named> till_b = {{"B download", till(reply(60000, 10), kB)},
                                     {"B kept", till(kept(100), kB)}};
  const struct {
    const char* name;
    std::uint32_t share_percent;
    std::vector<Named> table;
    Order order;
  } cases[] = {
      {"beyond its share: its unread replies after its idle one, a till's never", 25,
       with(with(a_busy(3), till_b),
            {{"A unread 4000", till(full(reply(5000, 4000)), kA)},
             {"A unread 2500", till(full(reply(3000, 2500)), kA)},
             {"A kept", till(kept(200), kA)},
             {"fresh head", head(10)}}),
       Order{"A kept", "A unread 4000", "A unread 2500", "fresh head"}},
      {"within its share, holding more: its refused idle one, a till's never", 50,
       with(with(a_busy(3), till_b), {{"A refused", till(refused(kept(100)), kA)}}),
       Order{"A refused"}},
      {"holding as many: the till's in their order", 50,
       with(with(a_busy(1), till_b), {{"A refused", till(refused(kept(300)), kA)}}),
       Order{"A refused", "B kept", "B download"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits;
    limits.max_connections = 8;
    limits.terminal_share_percent = c.share_percent;
    EXPECT_EQ(closing_order(c.table, limits), c.order);
  }

  // Its reply not seen moving yet, beyond its share: no newcomer waits for it.
  ServerLimits limits;
  limits.max_connections = 8;
  limits.terminal_share_percent = 25;
  auto table = with(a_busy(3), {{"A reply", till(reply(200, -1), kA)}, {"B kept", till(kept(100), kB)}});
  std::vector<std::optional<ConnectionLook>> looks;
  for (const auto& named : table) looks.emplace_back(named.look);
  const auto order = order_for_room(looks, kNow, limits, looks.size());
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(table[order.front().index].name, "A reply");
  EXPECT_FALSE(worth_a_wait(order.front().place));
}

// The same, its peer having taken the floor rate on average beyond its first full window.
ConnectionLook keeping(ConnectionLook look) {
  look.keeps_floor = true;
  return look;
}

TEST(ConnectionRoom, TheLimitsSetTheEdges) {
  ServerLimits limits;
  limits.fresh_request_age = milliseconds(200);
  limits.quiet_transfer_age = milliseconds(500);
  limits.full_window_age = milliseconds(3000);
  const struct Case {
    const char* name;
    ConnectionLook look;
    RoomRank rank;
  } cases[] = {
      {"head just within the fresh age", head(199), RoomRank::Fresh},
      {"head at the fresh age", head(200), RoomRank::Waiting},
      {"head heard just within the quiet head age", quiet_head(100, 299), RoomRank::Fresh},
      {"head heard at the quiet head age", quiet_head(100, 300), RoomRank::Waiting},
      {"reply moved just within the quiet age", reply(2000, 499), RoomRank::Moving},
      {"reply moved at the quiet age", reply(2000, 500), RoomRank::Waiting},
      {"reply waiting just within the fresh age, never moved", reply(199, -1), RoomRank::Fresh},
      {"reply waiting at the fresh age, never moved", reply(200, -1), RoomRank::Waiting},
      {"body waiting a read just within the fresh age, never moved", body(300, -1, 199), RoomRank::Fresh},
      {"body waiting a read at the fresh age, never moved", body(300, -1, 200), RoomRank::Waiting},
      {"body read begun lately after its peer's last byte", body(5000, 4000, 100), RoomRank::Moving},
      {"kept alive, its reply's bytes taken just within the quiet age", kept_sending(2000, 499), RoomRank::Moving},
      {"kept alive, its reply's bytes taken at the quiet age", kept_sending(2000, 500), RoomRank::Idle},
      // A full window: its reader has yet to take what its kernel holds.
      {"full window, a byte taken just within its age", full(reply(60000, 2999)), RoomRank::Moving},
      {"full window, a byte taken at its age", full(reply(60000, 3000)), RoomRank::Waiting},
      {"full window reopening at the floor rate, however long ago", keeping(full(reply(60000, 50000))),
       RoomRank::Moving},
      {"the floor kept but the window open: the quiet age", keeping(reply(60000, 500)), RoomRank::Waiting},
      {"kept alive, full window, reply bytes taken within its age", full(kept_sending(5000, 2999)),
       RoomRank::Moving},
      {"kept alive, full window reopening at the floor rate", keeping(full(kept_sending(60000, 50000))),
       RoomRank::Moving},
  };
  // A head's own time, without credentials, by the default ages (fresh for
  // a second, the quiet head age 300 ms), whatever its pieces.
  const Case heads[] = {
      {"still coming just within the quiet head age", head(299), RoomRank::Fresh},
      {"still coming at the quiet head age", head(300), RoomRank::Waiting},
      {"a till's still coming at that age", till(head(300)), RoomRank::Fresh},
      {"held unread, its last byte just within the age of its start", unread(quiet_head(400, 101)), RoomRank::Held},
      {"held unread, its last byte at the age of its start", unread(quiet_head(400, 100)), RoomRank::Waiting},
      {"a lost segment sent again, past the age", resending(999), RoomRank::Fresh},
      {"a lost segment sent again, held unread past the age", unread(resending(999)), RoomRank::Held},
  };
  const auto expect_ranks = [](std::span<const Case> rows, const ServerLimits& with_limits) {
    for (const auto& c : rows) {
      SCOPED_TRACE(c.name);
      auto place = room_place(c.look, kNow, with_limits);
      ASSERT_TRUE(place);
      EXPECT_EQ(place->rank, c.rank);
    }
  };
  expect_ranks(cases, limits);
  expect_ranks(heads, kLimits);
}

}  // namespace
}  // namespace velmora::app::server
