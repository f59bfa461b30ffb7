#include "app/state/open_channels.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = OpenChannels::Clock;

// Sockets of one or more terminals in a set, each noting the codes it was asked to close with.
struct Sockets {
  OpenChannels channels;
  std::map<int, std::vector<std::uint16_t>> asked;
  std::vector<std::unique_ptr<OpenChannelEntry>> open;

  explicit Sockets(ChannelBounds bounds) : channels(bounds) {}
  void add(int n, ChannelOwner owner) {
    open.push_back(std::make_unique<OpenChannelEntry>(channels, std::move(owner),
                                                      [this, n](std::uint16_t code) { asked[n].push_back(code); }));
  }
};

ChannelBounds bounds(std::size_t per_terminal, std::size_t most_open = 1024) {
  ChannelBounds b;
  b.per_terminal = per_terminal;
  b.most_open = most_open;
  return b;
}

TEST(OpenChannels, PastItsBoundATerminalsOldestChannelOfThatKindGivesWay) {
  const ChannelOwner t1{"B1", "T1", ChannelKind::Realtime};
  const ChannelOwner t1_print{"B1", "T1", ChannelKind::Print};
  const ChannelOwner t2{"B1", "T2", ChannelKind::Realtime};
  const ChannelOwner other_shop{"B2", "T1", ChannelKind::Realtime};
  struct Case {
    const char* name;
    std::size_t per_terminal;
    std::vector<ChannelOwner> opened;  // socket n is opened[n]
    std::map<int, std::vector<std::uint16_t>> asked;
  } cases[] = {
      {"within the bound none is asked", 4, {t1, t1, t1, t1}, {}},
      {"the fifth replaces the first", 4, {t1, t1, t1, t1, t1}, {{0, {ws_channel::kCloseReplaced}}}},
      {"a reconnect of a one-channel till replaces the dropped one", 1, {t1, t1, t1},
       {{0, {ws_channel::kCloseReplaced}}, {1, {ws_channel::kCloseReplaced}}}},
      {"other terminals, kinds and shops count apart", 1, {t1, t1_print, t2, other_shop}, {}},
      {"a replaced one counts no more", 2, {t1, t1, t1, t1},
       {{0, {ws_channel::kCloseReplaced}}, {1, {ws_channel::kCloseReplaced}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sockets sockets(bounds(c.per_terminal));
    for (std::size_t n = 0; n < c.opened.size(); ++n) sockets.add(static_cast<int>(n), c.opened[n]);
    EXPECT_EQ(sockets.asked, c.asked);
    EXPECT_EQ(sockets.channels.size(), c.opened.size());
  }
}

TEST(OpenChannels, OpensOfOneTerminalKeyAreBoundedInRateBeforeAnyDatabaseWork) {
  struct Case {
    const char* name;
    std::uint32_t burst;
    std::uint32_t per_minute;
    std::vector<std::chrono::milliseconds> asked_at;
    std::size_t granted;
  } cases[] = {
      {"a burst goes at once", 3, 60, {0ms, 0ms, 0ms}, 3},
      {"past the burst none until a token comes", 3, 60, {0ms, 0ms, 0ms, 0ms, 500ms}, 3},
      {"one a second after the burst", 3, 60, {0ms, 0ms, 0ms, 1000ms, 1100ms, 2000ms}, 5},
      {"churn at a thousand a second", 16, 60, std::vector<std::chrono::milliseconds>(1000, 0ms), 16},
      {"a quiet while fills the burst again", 2, 60, {0ms, 0ms, 60'000ms, 60'000ms, 60'000ms}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelBounds b;
    b.open_burst = c.burst;
    b.opens_per_minute = c.per_minute;
    OpenChannels channels(b);
    const auto start = Clock::now();
    std::size_t granted = 0;
    std::vector<std::shared_ptr<ChannelPlace>> places;
    for (auto at : c.asked_at) {
      OpenRefusal refusal = OpenRefusal::None;
      auto place = channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, start + at);
      EXPECT_EQ(place == nullptr, refusal == OpenRefusal::TooFast);
      if (place) ++granted, places.push_back(place);
    }
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(channels.places(), c.granted);
  }
}

TEST(OpenChannels, AWrongKeySpendsNothingOfTheRightOnesRate) {
  ChannelBounds b;
  b.open_burst = 2;
  OpenChannels channels(b);
  OpenRefusal refusal = OpenRefusal::None;
  const auto now = Clock::now();
  // The right key has passed before: made-up keys' failures spend nothing of it either.
  auto passed = channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now);
  ASSERT_NE(passed, nullptr);
  channels.checked(*passed, "T1", "KEY", true, now);
  for (int i = 0; i < 100; ++i) channels.ask_to_open("T1", "WRONG" + std::to_string(i), ChannelKind::Realtime, refusal, now);
  for (int i = 0; i < 10; ++i) channels.ask_to_open("T1", "WRONG", ChannelKind::Realtime, refusal, now);
  EXPECT_NE(channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now), nullptr);
  EXPECT_EQ(refusal, OpenRefusal::None);
}

TEST(OpenChannels, AtTheBoundInAllOnlyATerminalWithAChannelToReplaceComesIn) {
  Sockets sockets(bounds(4, 2));
  OpenRefusal refusal = OpenRefusal::None;
  auto first = sockets.channels.ask_to_open("T1", "K1", ChannelKind::Realtime, refusal);
  auto second = sockets.channels.ask_to_open("T2", "K2", ChannelKind::Realtime, refusal);
  ASSERT_TRUE(first && second);
  sockets.add(0, {"B1", "T1", ChannelKind::Realtime});
  sockets.add(1, {"B1", "T2", ChannelKind::Realtime});
  EXPECT_EQ(sockets.channels.ask_to_open("T3", "K3", ChannelKind::Realtime, refusal), nullptr);
  EXPECT_EQ(refusal, OpenRefusal::Full);
  EXPECT_EQ(sockets.channels.ask_to_open("T1", "K1", ChannelKind::Print, refusal), nullptr);
  EXPECT_EQ(refusal, OpenRefusal::Full);
  // T1 reconnects: its place past the bound makes its old channel give way.
  auto again = sockets.channels.ask_to_open("T1", "K1", ChannelKind::Realtime, refusal);
  ASSERT_NE(again, nullptr);
  sockets.add(2, {"B1", "T1", ChannelKind::Realtime});
  EXPECT_EQ(sockets.asked, (std::map<int, std::vector<std::uint16_t>>{{0, {ws_channel::kCloseReplaced}}}));
  // Places come back as sockets end.
  first.reset();
  second.reset();
  EXPECT_EQ(sockets.channels.places(), 1u);
  EXPECT_NE(sockets.channels.ask_to_open("T3", "K3", ChannelKind::Realtime, refusal), nullptr);
}

TEST(OpenChannels, RefusedOpensAreHeldWithinTheBoundAndGiveWayToAChannel) {
  // Three held fill their share of six places; three channels fill the rest.
  Sockets sockets(bounds(4, 6));
  std::map<std::string, int> closed;
  std::vector<std::shared_ptr<ChannelPlace>> held;
  auto hold = [&](const std::string& key) {
    auto place = sockets.channels.hold_refused("T1", key, [&closed, key] { ++closed[key]; });
    if (place) held.push_back(place);
    return place != nullptr;
  };
  EXPECT_TRUE(hold("LEAKED"));
  EXPECT_TRUE(hold("LEAKED"));
  EXPECT_TRUE(hold("OTHER"));
  OpenRefusal refusal = OpenRefusal::None;
  auto channel = sockets.channels.ask_to_open("T2", "K2", ChannelKind::Realtime, refusal);
  ASSERT_NE(channel, nullptr);
  auto second = sockets.channels.ask_to_open("T4", "K4", ChannelKind::Realtime, refusal);
  ASSERT_NE(second, nullptr);
  auto third = sockets.channels.ask_to_open("T5", "K5", ChannelKind::Realtime, refusal);
  ASSERT_NE(third, nullptr);
  // At the bound: no more are held, and a channel's open closes the oldest
  // held connection of the key holding the most.
  EXPECT_FALSE(hold("LEAKED"));
  EXPECT_TRUE(closed.empty());
  auto another = sockets.channels.ask_to_open("T3", "K3", ChannelKind::Realtime, refusal);
  ASSERT_NE(another, nullptr);
  EXPECT_EQ(closed, (std::map<std::string, int>{{"LEAKED", 1}}));
  EXPECT_EQ(sockets.channels.held_refused(), 2u);
  held.clear();
  EXPECT_EQ(sockets.channels.held_refused(), 0u);
  EXPECT_EQ(sockets.channels.places(), 4u);
}

// Opens whose credentials fail spend one budget in all, whatever id and key
// they make up; an id and key that passed lately is not held to it.
TEST(OpenChannels, FailedOpensAreBoundedInAllNotPerMadeUpPair) {
  struct Case {
    const char* name;
    std::uint32_t burst;
    std::uint32_t per_second;
    int made_up;                   // opens of distinct made-up pairs at once, each failing
    std::chrono::milliseconds later;  // then as many again after this
    std::size_t granted;
  } cases[] = {
      {"a burst of strangers goes at once", 8, 2, 8, 0ms, 8},
      {"past the burst none, whatever pair", 8, 2, 20, 0ms, 8},
      {"a few a second after it", 8, 2, 20, 1000ms, 10},
      {"a quiet while fills it again", 4, 2, 10, 10'000ms, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelBounds b;
    b.failed_burst = c.burst;
    b.failed_per_second = c.per_second;
    OpenChannels channels(b);
    const auto start = Clock::now();
    std::size_t granted = 0;
    int pair = 0;
    for (auto at : {0ms, c.later}) {
      for (int i = 0; i < c.made_up; ++i, ++pair) {
        OpenRefusal refusal = OpenRefusal::None;
        const std::string id = "T" + std::to_string(pair);
        auto place = channels.ask_to_open(id, "K" + std::to_string(pair), ChannelKind::Realtime, refusal, start + at);
        EXPECT_EQ(place == nullptr, refusal == OpenRefusal::Failing) << pair;
        if (!place) continue;
        ++granted;
        channels.checked(*place, id, "K" + std::to_string(pair), false, start + at);
      }
    }
    EXPECT_EQ(granted, c.granted);
  }
}

TEST(OpenChannels, AnIdAndKeyThatPassedOpensBesideSpentFailedBudget) {
  ChannelBounds b;
  b.failed_burst = 2;
  b.failed_per_second = 1;
  OpenChannels channels(b);
  const auto now = Clock::now();
  OpenRefusal refusal = OpenRefusal::None;
  // The till's open passes: its token comes back and its pair is known.
  auto till = channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now);
  ASSERT_NE(till, nullptr);
  channels.checked(*till, "T1", "KEY", true, now);
  for (int i = 0; i < 2; ++i) {
    auto stranger = channels.ask_to_open("X" + std::to_string(i), "Y", ChannelKind::Realtime, refusal, now);
    ASSERT_NE(stranger, nullptr) << "the till gave its token back";
    channels.checked(*stranger, "X" + std::to_string(i), "Y", false, now);
  }
  EXPECT_EQ(channels.ask_to_open("X9", "Y", ChannelKind::Realtime, refusal, now), nullptr);
  EXPECT_EQ(refusal, OpenRefusal::Failing);
  EXPECT_NE(channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now), nullptr);
  // Its key fails once (given a new one): it is held to the budget again.
  auto again = channels.ask_to_open("T1", "KEY", ChannelKind::Print, refusal, now);
  ASSERT_NE(again, nullptr);
  channels.checked(*again, "T1", "KEY", false, now);
  EXPECT_EQ(channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now), nullptr);
  EXPECT_EQ(refusal, OpenRefusal::Failing);
}

// While no one can tell an id and key yet (the terminals never read), an
// open is not held to the failed opens' budget strangers spent: a
// terminal's first open after a start waits for none of theirs.
TEST(OpenChannels, AnOpenNoOneCouldTellYetIsNotHeldToTheSpentFailedBudget) {
  ChannelBounds b;
  b.failed_burst = 1;
  b.failed_per_second = 1;
  OpenChannels channels(b);
  const auto now = Clock::now();
  OpenRefusal refusal = OpenRefusal::None;
  auto stranger = channels.ask_to_open("X", "Y", ChannelKind::Realtime, refusal, now);
  ASSERT_NE(stranger, nullptr);
  channels.checked(*stranger, "X", "Y", false, now);
  EXPECT_EQ(channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now), nullptr);
  EXPECT_EQ(refusal, OpenRefusal::Failing);
  auto till = channels.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now, false);
  ASSERT_NE(till, nullptr);
  EXPECT_EQ(refusal, OpenRefusal::None);
  // Its check ends as any: passed, it is known.
  channels.checked(*till, "T1", "KEY", true, now);
  EXPECT_NE(channels.ask_to_open("T1", "KEY", ChannelKind::Print, refusal, now), nullptr);
  // The per key rate holds all the same.
  ChannelBounds slow;
  slow.open_burst = 1;
  OpenChannels rated(slow);
  EXPECT_NE(rated.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now, false), nullptr);
  EXPECT_EQ(rated.ask_to_open("T1", "KEY", ChannelKind::Realtime, refusal, now, false), nullptr);
  EXPECT_EQ(refusal, OpenRefusal::TooFast);
}

TEST(OpenChannels, ATerminalsLastOnlineTimeIsStampedAtABoundedRate) {
  ChannelBounds b;
  b.stamp_every = std::chrono::seconds(60);
  OpenChannels channels(b);
  const auto start = Clock::now();
  struct Step {
    const char* tax_id;
    const char* terminal_id;
    std::chrono::seconds at;
    bool due;
  } steps[] = {
      {"B1", "T1", 0s, true},   {"B1", "T1", 1s, false}, {"B1", "T2", 1s, true}, {"B2", "T1", 1s, true},
      {"B1", "T1", 59s, false}, {"B1", "T1", 60s, true}, {"B1", "T1", 61s, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.tax_id) + "/" + step.terminal_id + " at " + std::to_string(step.at.count()));
    EXPECT_EQ(channels.stamp_due(step.tax_id, step.terminal_id, start + step.at), step.due);
  }
  // A stamp whose write failed is due again at once.
  channels.unstamped("B1", "T1");
  EXPECT_TRUE(channels.stamp_due("B1", "T1", start + 62s));
}

TEST(OpenChannels, HeldRefusalsTakeAtMostHalfTheBound) {
  struct Case {
    std::size_t most_open;
    std::size_t held;
  } cases[] = {{4, 2}, {9, 4}, {100, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.most_open);
    OpenChannels channels(bounds(4, c.most_open));
    std::vector<std::shared_ptr<ChannelPlace>> held;
    for (std::size_t i = 0; i < c.most_open; ++i) {
      if (auto place = channels.hold_refused("T1", "LEAKED", [] {})) held.push_back(place);
    }
    EXPECT_EQ(held.size(), c.held);
    EXPECT_EQ(channels.held_refused(), c.held);
  }
}

TEST(OpenChannels, AChannelReplacedOutsideTheSetIsAskedOnceWithReplaced) {
  Sockets sockets(bounds(4));
  sockets.add(0, {"B1", "T1", ChannelKind::Print});
  sockets.add(1, {"B1", "T1", ChannelKind::Print});
  sockets.channels.replaced(sockets.open[0]->id);
  sockets.channels.replaced(sockets.open[0]->id);
  EXPECT_EQ(sockets.asked, (std::map<int, std::vector<std::uint16_t>>{{0, {ws_channel::kCloseReplaced}}}));
  // Replaced, it counts no more among its terminal's channels.
  for (int n = 2; n < 5; ++n) sockets.add(n, {"B1", "T1", ChannelKind::Print});
  EXPECT_EQ(sockets.asked, (std::map<int, std::vector<std::uint16_t>>{{0, {ws_channel::kCloseReplaced}}}));
}

TEST(OpenChannels, TheBoundInAllKeepsAReserveOfDescriptors) {
  struct Case {
    std::uint64_t limit;
    std::size_t http;
    std::size_t line;
    std::size_t room;
  } cases[] = {
      {1024, 256, 64, 576},
      {4096, 256, 64, 3648},
      {4096, 256, 2388, 1324},
      {256, 256, 64, 8},
      {0, 256, 64, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(descriptor_room(c.limit, c.http, c.line), c.room);
  }
}

// A socket listed after its terminal's channels were closed, whose check
// began before that, read what no longer holds: asked to close as listed.
TEST(OpenChannels, ASocketWhoseCheckBeganBeforeItsTerminalsEndClosesAsItIsListed) {
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  struct Case {
    const char* name;
    ChannelOwner owner;
    std::vector<std::uint16_t> asked;
  } cases[] = {
      {"checked before the end", {"B1", "T1", ChannelKind::Print, t0 - 1s}, {ws_channel::kClosePolicyViolation}},
      {"checked as it ended", {"B1", "T1", ChannelKind::Realtime, t0}, {ws_channel::kClosePolicyViolation}},
      {"checked after the end", {"B1", "T1", ChannelKind::Print, t0 + 1s}, {}},
      {"another terminal", {"B1", "T2", ChannelKind::Print, t0 - 1s}, {}},
      {"another tenant", {"B2", "T1", ChannelKind::Print, t0 - 1s}, {}},
      {"no check time", {"B1", "T1", ChannelKind::Print}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sockets sockets(bounds(4));
    EXPECT_EQ(sockets.channels.close_terminal("B1", "T1", ws_channel::kClosePolicyViolation, t0), 0u);
    sockets.add(0, c.owner);
    EXPECT_EQ(sockets.asked[0], c.asked);
    // Closed, it is none of its terminal's open channels.
    sockets.add(1, {c.owner.tax_id, c.owner.terminal_id, c.owner.kind});
    EXPECT_TRUE(sockets.asked[1].empty());
  }
}

// A budget of 10 frames and 1,000 bytes a second holds a burst of four
// seconds; spent past it, it is over and the next read waits until it is
// out of debt again.
TEST(SendBudget, ABurstThenTheRateAndADebtThatMakesTheNextReadWait) {
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    double at_seconds;
    std::uint64_t frames;
    std::uint64_t bytes;
    bool within;
    double wait_seconds;
  } steps[] = {
      {0.0, 40, 100, true, 0.0},    // the whole burst of frames
      {0.0, 1, 0, false, 0.1},      // one past it: over, a tenth of a second to wait
      {0.1, 0, 0, true, 0.0},       // paid back
      {1.1, 0, 4000, true, 0.0},    // the bytes' burst, refilled meanwhile
      {1.1, 0, 2000, false, 2.0},   // past it by 2,000 bytes: two seconds
      {1.1, 0, 1000000, false, 4.0},  // a debt of at most one burst
      {5.1, 0, 0, true, 0.0},
  };
  SendBudget budget(SendRate{10, 1000}, t0);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_seconds);
    const auto now = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at_seconds));
    EXPECT_EQ(budget.spend(step.frames, step.bytes, now), step.within);
    EXPECT_NEAR(std::chrono::duration<double>(budget.wait(now)).count(), step.wait_seconds, 1e-6);
  }
}

// Answers owed spend nothing; past them, and past their bound, the budget
// is spent as before.
TEST(SendBudget, AnswersOwedForWhatWasSentSpendNothingAndAreBounded) {
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    const char* name;
    int owed;  // answers owed first, one by one, of 100 bytes each
    std::uint64_t frames;
    std::uint64_t bytes;
    bool within;
  } steps[] = {
      {"the whole burst, spent", 0, 40, 1000, true},
      {"an answer owed: free", 1, 1, 60, true},
      {"a thousand owed, only the bound's worth kept", 1000, kMostAnswersOwed, kMostAnswersOwed * 60, true},
      {"then frames spend again", 0, 1, 0, false},
  };
  SendBudget budget(SendRate{10, 1000}, t0);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (int i = 0; i < step.owed; ++i) budget.owe(1, 100);
    EXPECT_EQ(budget.spend(step.frames, step.bytes, t0), step.within);
  }
  // An answer's bytes past what it was owed spend the bytes.
  SendBudget bytes(SendRate{10, 1000}, t0);
  EXPECT_TRUE(bytes.spend(0, 4000, t0));
  bytes.owe(1, 100);
  EXPECT_FALSE(bytes.spend(1, 101, t0));
}

TEST(OpenChannels, OneTerminalsChannelsShareABudgetOfTwiceAChannelsRate) {
  ChannelBounds b = bounds(4);
  b.channel_sends = SendRate{10, 1000};
  OpenChannels channels(b);
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  auto first = channels.terminal_sends("B1", "T1", t0);
  EXPECT_EQ(channels.terminal_sends("B1", "T1", t0), first);
  EXPECT_NE(channels.terminal_sends("B1", "T2", t0), first);
  EXPECT_NE(channels.terminal_sends("B2", "T1", t0), first);
  // Twice a channel's: 80 frames in its burst.
  EXPECT_TRUE(first->spend(80, 0, t0));
  EXPECT_FALSE(first->spend(1, 0, t0));
}

}  // namespace
}  // namespace velmora::app
