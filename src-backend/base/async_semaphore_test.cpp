#include "base/async_semaphore.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace velmora {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// A handler is never assigned, so neither is anything holding one.
using Handover = AsyncSemaphore::Handover;
static_assert(!std::is_move_assignable_v<Handover> && !std::is_copy_assignable_v<Handover>);
static_assert(!std::is_move_assignable_v<std::optional<Handover>>);
static_assert(std::is_nothrow_move_constructible_v<Handover>);
// Built from a handler only when its holder gives it up: an lvalue would be wrapped in a new one.
static_assert(!std::is_constructible_v<Handover, asio::any_completion_handler<void(bool)>&>);
static_assert(!std::is_constructible_v<Handover, Handover&>);

enum class Wait {
  Untimed,   // async_acquire
  GivesUp,   // async_acquire_for with a limit that passes during the case
  Patient,   // async_acquire_for with a limit that never passes
  Handover,  // queue_handover
};

struct Queued {
  std::string name;
  std::size_t count;
  Wait wait;
};

enum class Do {
  Release,   // release(n)
  HandOver,  // release_handing_over(n), the work returned run at once
  Wait,      // long enough for every short limit to pass
  Close,
};

struct Step {
  Do what;
  std::size_t n = 0;
};

struct Case {
  std::string title;
  std::size_t permits;
  std::size_t held;  // taken before anyone queues
  std::vector<Queued> queue;
  std::vector<Step> steps;
  // Completions as they run: "<name> <value>"; "handed" when a handing-over
  // release returned work.
  std::vector<std::string> expected;
};

// Every other one of many waiters gives its place up while all are queued.
Case many_alternating() {
  Case c{"every other of many gives up", 1, 1, {}, {{Do::Wait}}, {}};
  std::vector<std::string> served;
  for (int i = 0; i < 64; ++i) {
    const std::string name = "w" + std::to_string(i);
    const bool gives_up = i % 2 == 1;
    c.queue.push_back({name, 1, gives_up ? Wait::GivesUp : (i % 4 == 0 ? Wait::Patient : Wait::Untimed)});
    (gives_up ? c.expected : served).push_back(name + (gives_up ? " false" : " true"));
  }
  for (std::size_t i = 0; i < served.size(); ++i) c.steps.push_back({Do::Release, 1});
  c.expected.insert(c.expected.end(), served.begin(), served.end());
  c.steps.push_back({Do::Close});
  return c;
}

std::vector<Case> cases() {
  using enum Wait;
  return {
      {"one gives up between others, the rest are served or closed",
       1, 1,
       {{"A", 1, Patient}, {"B", 1, GivesUp}, {"C", 1, Patient}, {"D", 1, Untimed}, {"E", 1, Patient}},
       {{Do::Wait}, {Do::Release, 1}, {Do::Release, 1}, {Do::Close}},
       {"B false", "A true", "C true", "D false", "E false"}},
      {"first, middle and last give up",
       2, 2,
       {{"A", 1, GivesUp}, {"B", 2, Patient}, {"C", 1, GivesUp}, {"D", 1, Untimed}, {"E", 1, GivesUp}},
       {{Do::Wait}, {Do::Release, 2}, {Do::Release, 1}, {Do::Close}},
       {"A false", "C false", "E false", "B true", "D true"}},
      {"a pair that gives up lets the single behind it take the free permit",
       2, 1,
       {{"A", 2, GivesUp}, {"B", 1, Patient}, {"C", 1, Untimed}, {"D", 1, Patient}},
       {{Do::Wait}, {Do::Release, 1}, {Do::Close}},
       {"A false", "B true", "C true", "D false"}},
      {"with permits back, those left are served together in arrival order",
       3, 3,
       {{"A", 3, GivesUp}, {"B", 1, Patient}, {"C", 1, Untimed}, {"D", 2, GivesUp}, {"E", 1, Patient}},
       {{Do::Wait}, {Do::Release, 3}, {Do::Close}},
       {"A false", "D false", "B true", "C true", "E true"}},
      {"served before its limit, its timer finds nothing to give up",
       1, 1,
       {{"A", 1, GivesUp}, {"B", 1, GivesUp}, {"C", 1, Patient}},
       {{Do::Release, 1}, {Do::Wait}, {Do::Release, 1}, {Do::Close}},
       {"A true", "B false", "C true"}},
      {"handover work keeps its place around one that gives up",
       1, 1,
       {{"A", 1, Handover}, {"B", 1, GivesUp}, {"C", 1, Handover}, {"D", 1, Patient}, {"E", 1, Handover}},
       {{Do::Wait}, {Do::HandOver, 1}, {Do::HandOver, 1}, {Do::Release, 1}, {Do::Close}},
       {"B false", "handed", "A true", "handed", "C true", "D true", "E false"}},
      {"a plain release starts handover work on its executor",
       2, 2,
       {{"A", 2, GivesUp}, {"B", 1, Handover}, {"C", 1, GivesUp}, {"D", 1, Untimed}},
       {{Do::Wait}, {Do::Release, 2}, {Do::Close}},
       {"A false", "C false", "B true", "D true"}},
      {"closing fails every kind of waiter still queued, in arrival order",
       2, 2,
       {{"A", 1, Untimed}, {"B", 2, GivesUp}, {"C", 1, Handover}, {"D", 1, Patient}, {"E", 2, Untimed}},
       {{Do::Close}, {Do::Wait}},
       {"A false", "B false", "C false", "D false", "E false"}},
      many_alternating(),
  };
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.title; }

class Queue : public ::testing::TestWithParam<Case> {};

// Each waiter completes exactly once, with false when it gave up or was
// refused and true when served, and the served ones in arrival order.
TEST_P(Queue, EachWaiterCompletesOnceWithItsOwnValueInOrder) {
  const Case& c = GetParam();
  std::vector<std::string> log;
  std::map<std::string, int> completions;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);  // out of work, polling would stop it
  auto sem = std::make_shared<AsyncSemaphore>(c.permits);
  ASSERT_TRUE(c.held == 0 || sem->try_acquire(c.held));

  for (const auto& q : c.queue) {
    auto done = [&log, &completions, name = q.name](bool ok) {
      ++completions[name];
      log.push_back(name + (ok ? " true" : " false"));
    };
    auto on_io = asio::bind_executor(io, done);
    switch (q.wait) {
      case Wait::Untimed: sem->async_acquire(q.count, on_io); break;
      case Wait::GivesUp: sem->async_acquire_for(q.count, 1ms, on_io); break;
      case Wait::Patient: sem->async_acquire_for(q.count, 1h, on_io); break;
      case Wait::Handover: sem->queue_handover(io.get_executor(), done); break;
    }
  }
  ASSERT_EQ(sem->waiting(), c.queue.size()) << "nobody is served while the permits are held";

  for (const auto& step : c.steps) {
    switch (step.what) {
      case Do::Release: sem->release(step.n); break;
      case Do::HandOver:
        if (auto work = sem->release_handing_over(step.n)) {
          log.push_back("handed");
          std::move(*work)(true);
        }
        break;
      case Do::Wait: io.run_for(30ms); break;
      case Do::Close: sem->close(); break;
    }
    io.poll();
  }

  EXPECT_EQ(log, c.expected);
  EXPECT_EQ(sem->waiting(), 0u);
  for (const auto& q : c.queue) EXPECT_EQ(completions[q.name], 1) << q.name;
}

INSTANTIATE_TEST_SUITE_P(AsyncSemaphore, Queue, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace velmora
