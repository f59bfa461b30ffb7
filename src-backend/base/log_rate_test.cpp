/*
 * Checks the rate limiter with made-up times, so nothing sleeps and each result is exact. One test
 * feeds a table of bursts through a fresh LineRate and compares the lines written and the
 * summaries taken; the other sets a steady trickle of lines beside a flood, once in each share.
 */
#include "base/log_rate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::logging {
namespace {

using namespace std::chrono_literals;

// `count` lines of `kind`, `bytes` each, at `at` after the start; `written`
// of them expected to be written.
struct Burst {
  // Bursts run in the order listed, and their times must not go backwards within a case, since the
  // limiter measures the second from the first line it saw.
  std::string kind;
  int count;
  std::size_t bytes;
  std::chrono::milliseconds at;
  int written;
  RateShare share = RateShare::Open;
};

struct Summary {
  // The time, after the start, at which take_summary is called; it decides whether the current
  // second has ended, so 999ms yields nothing where 1000ms yields the counts.
  std::chrono::milliseconds at;
  std::vector<std::pair<std::string, std::uint64_t>> left_out;
};

TEST(LineRate, FirstLinesOfEachKindAndThenOneSummaryASecond) {
  struct Case {
    std::string name;
    RateLimits limits;
    std::vector<Burst> bursts;
    std::vector<Summary> summaries;  // taken after the bursts, in order
  };
  // The fourth limit is left at its default, 8 * 1024 further bytes for credentialed lines.
  const RateLimits normal{20, 16 * 1024, 64};
  // In the case with further bytes, x spends 20 * 800 = 16000 of 16384 shared bytes. One
  // credentialed line of 300 still fits there (16300), and the next four use the further bytes.
  // Fifteen more bring that kind to its 20 lines, so the last 10 are left out although bytes
  // remain. In the case on shared bytes, 10240 + 6144 is exactly 16384, which is still allowed.
  const std::vector<Case> cases = {
      {"under the rate every line is written",
       normal,
       {{"a", 20, 100, 0ms, 20}, {"b", 20, 100, 999ms, 20}},
       {{1000ms, {}}, {5000ms, {}}}},
      {"over the rate by kind: the rest counted, the other kind untouched",
       normal,
       {{"a", 25, 100, 0ms, 20}, {"b", 3, 100, 10ms, 3}, {"a", 5, 100, 900ms, 0}},
       {{999ms, {}}, {1000ms, {{"a", 10}}}, {3000ms, {}}}},
      {"a new second writes again; seconds not yet taken add up",
       normal,
       {{"a", 30, 100, 0ms, 20}, {"a", 30, 100, 1000ms, 20}, {"b", 1, 100, 2500ms, 1}},
       {{2600ms, {{"a", 20}}}}},
      {"the bytes of a second, all kinds together",
       normal,
       {{"a", 2, 10 * 1024, 0ms, 1}, {"b", 1, 6 * 1024, 0ms, 1}, {"c", 1, 100, 0ms, 0}, {"a", 1, 10 * 1024, 1s, 1}},
       {{2s, {{"a", 1}, {"c", 1}}}}},
      {"the first line of a second is written whatever its size",
       {20, 100, 64},
       {{"a", 1, 4096, 0ms, 1}, {"a", 1, 1, 0ms, 0}},
       {{1s, {{"a", 1}}}}},
      {"kinds beyond the most told apart count as other",
       {1, 1 << 20, 2},
       {{"a", 2, 10, 0ms, 1}, {"b", 2, 10, 0ms, 1}, {"c", 2, 10, 0ms, 1}, {"d", 2, 10, 0ms, 0}},
       {{1s, {{"a", 1}, {"b", 1}, {"other", 3}}}}},
      {"credentialed lines: kinds of their own and further bytes once the shared ones are spent",
       normal,
       {{"x", 20, 800, 0ms, 20},
        {"y", 5, 800, 0ms, 0},
        {"x", 5, 300, 10ms, 5, RateShare::Credentialed},
        {"y", 1, 300, 10ms, 0},
        {"x", 25, 300, 20ms, 15, RateShare::Credentialed}},
       {{1s, {{"y", 6}, {"x.credentialed", 10}}}}},
      {"the credentialed bytes are bounded too",
       {20, 1000, 64, 500},
       {{"a", 20, 100, 0ms, 15, RateShare::Credentialed}, {"b", 1, 100, 0ms, 0, RateShare::Credentialed}},
       {{1s, {{"a.credentialed", 5}, {"b.credentialed", 1}}}}},
      {"kinds without credentials never push a credentialed one into other",
       {1, 1 << 20, 1, 1 << 20},
       {{"a", 2, 10, 0ms, 1}, {"b", 2, 10, 0ms, 1}, {"c", 2, 10, 0ms, 1, RateShare::Credentialed}},
       {{1s, {{"a", 1}, {"other", 1}, {"c.credentialed", 1}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineRate rate(c.limits);
    const LineRate::Clock::time_point start{};
    for (const auto& burst : c.bursts) {
      int written = 0;
      for (int i = 0; i < burst.count; ++i) {
        written += rate.admit(burst.kind, burst.bytes, start + burst.at, burst.share) ? 1 : 0;
      }
      EXPECT_EQ(written, burst.written) << burst.kind << " at " << burst.at.count() << " ms";
    }
    for (const auto& summary : c.summaries) {
      // LeftOut has no equality operator, so the entries are copied into pairs; their order is
      // compared too.
      std::vector<std::pair<std::string, std::uint64_t>> got;
      for (auto& kind : rate.take_summary(start + summary.at)) got.emplace_back(kind.kind, kind.count);
      EXPECT_EQ(got, summary.left_out) << "at " << summary.at.count() << " ms";
    }
    // Holds only if the last summary of a case comes after the end of any second that left lines
    // out.
    EXPECT_FALSE(rate.summary_pending());
  }
}

// A flood without credentials spends every second's bytes (refusals of
// several kinds, each repeating a long text) before a signed-in till's
// NOT_FOUND lines come, five a second for ten seconds.
TEST(LineRate, ASignedInTillsLinesAreAllWrittenBesideAFlood) {
  const std::vector<std::string> flood_kinds = {"request_failed.INVALID_BODY", "request_rejected.NOT_FOUND",
                                                "request_failed.CLIENT_VERSION_MISMATCH", "request_rejected.UNAUTHORIZED"};
  auto till_lines_written = [&](RateShare till) {
    LineRate rate;
    const LineRate::Clock::time_point start{};
    int written = 0;
    for (int second = 0; second < 10; ++second) {
      for (int i = 0; i < 1000; ++i) {
        // 1000 lines, 500 microseconds apart, fill the first half of the second. At 700 bytes
        // each, 23 of them are written (16100 bytes), which leaves 284 shared bytes.
        auto at = start + std::chrono::seconds(second) + std::chrono::microseconds(i * 500);
        rate.admit(flood_kinds[i % flood_kinds.size()], 700, at);
      }
      for (int i = 0; i < 5; ++i) {
        // The till's lines come at 600 to 800 ms, after the flood. At 330 bytes none fits in the
        // 284 left, while five need just 1650 of the further 8192. The flood has written only six
        // lines of this same kind, so it is the bytes and not the line limit that refuse them in
        // the open share.
        auto at = start + std::chrono::seconds(second) + 600ms + std::chrono::milliseconds(i * 50);
        written += rate.admit("request_rejected.NOT_FOUND", 330, at, till) ? 1 : 0;
      }
    }
    return written;
  };
  EXPECT_EQ(till_lines_written(RateShare::Credentialed), 50);
  EXPECT_EQ(till_lines_written(RateShare::Open), 0) << "the flood spends the shared bytes";
}

}  // namespace
}  // namespace velmora::logging
