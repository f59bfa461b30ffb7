// The host agent's timing and its repeated warnings.
#include <gtest/gtest.h>

#include "app/host_agent/host_agent.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

TEST(HostAgentTiming, PauseIsClampedAndScaled) {
  struct Case {
    std::optional<std::uint64_t> heartbeat;  // none: no lease
    std::chrono::milliseconds second;
    std::chrono::milliseconds pause;
  };
  const Case cases[] = {
      {std::nullopt, 1000ms, 10'000ms}, {0, 1000ms, 5'000ms},         {4, 1000ms, 5'000ms},
      {30, 1000ms, 30'000ms},           {3601, 1000ms, 3'600'000ms}, {UINT64_MAX, 1000ms, 3'600'000ms},
      {0, 20ms, 100ms},                 {std::nullopt, 20ms, 200ms},
  };
  for (const auto& c : cases) {
    HostAgentCycleState cycle;
    if (c.heartbeat) cycle.lease = HostLeaseState{{}, "t", "h", std::nullopt, *c.heartbeat};
    HostAgentTiming timing{c.second};
    EXPECT_EQ(host_agent_pause(cycle, timing), c.pause) << c.heartbeat.value_or(999);
  }
}

TEST(HostAgentTiming, RepeatedFailureIsWrittenOnceThenEveryTenMinutes) {
  RepeatedWarning filter;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  std::uint64_t repeated = 99;
  EXPECT_TRUE(filter.should_log("down", t0, repeated));
  EXPECT_EQ(repeated, 0u);
  EXPECT_FALSE(filter.should_log("down", t0 + 10s, repeated));
  EXPECT_FALSE(filter.should_log("down", t0 + 9min, repeated));
  EXPECT_TRUE(filter.should_log("down", t0 + 10min, repeated));
  EXPECT_EQ(repeated, 2u);
  EXPECT_TRUE(filter.should_log("other", t0 + 11min, repeated));
  EXPECT_EQ(repeated, 0u);
  filter.clear();
  EXPECT_TRUE(filter.should_log("other", t0 + 12min, repeated));
}

}  // namespace
}  // namespace velmora::app
