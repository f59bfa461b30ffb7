/*
 * Checks the loop table's rows against fixed expectations and then drives single loops through
 * start, repetition and stop. The runtime tests run an io_context on the test's own thread, so
 * passes, polling and the stop take turns there. The thread test holds a pass open with a promise
 * to show that the stop waits for it. Each loop test builds a state of its own, since a stop
 * refuses later starts on the same state.
 */
#include "app/state/background_loops.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/startup/background_loop_table.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <future>

#include "app/state/app_state.hpp"
#include "database/db_test_support.hpp"

namespace velmora::app {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// The tests declare `dir` before the state, so the folder object is destroyed after it.
std::shared_ptr<AppState> bare_state(const db::testing::TempDir& dir) {
  return build_app_state("s", "", dir.path, "/bin/true", "https://127.0.0.1:9", "0.1.0");
}

TEST(BackgroundLoops, RowsStartWhereTheyDidAndKeepTheirTiming) {
  auto rows = background_loops();
  struct Expected {
    std::string_view name;
    LoopStart start;
    LoopPlace place;
    std::chrono::milliseconds first_delay;
    std::chrono::milliseconds period;
    bool paused_by_its_pass;
  };
  // In start order; the stop goes the other way: the host agent first, the WAL checkpoints last.
  const Expected expected[] = {
      {"idle WAL checkpoint", LoopStart::Program, LoopPlace::Runtime, 30s, 30s, true},
      {"recorded answer clean-up", LoopStart::DatabaseInService, LoopPlace::Runtime, 0ms, 1h, false},
      {"fiscal sweep", LoopStart::DatabaseInService, LoopPlace::Runtime, 0ms, 60s, false},
      {"garment photo clean-up", LoopStart::DatabaseInService, LoopPlace::OwnThread, 0ms, 6h, false},
      {"host agent", LoopStart::DatabaseInService, LoopPlace::OwnThread, 0ms, 0ms, true},
  };
  // Fatal on purpose: with more rows than expectations the loop below would index past the array.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].start, expected[i].start);
    EXPECT_EQ(rows[i].place, expected[i].place);
    EXPECT_EQ(rows[i].first_delay, expected[i].first_delay);
    EXPECT_EQ(rows[i].period, expected[i].period);
    // Compares only whether a row sets its own pause, not how long that pause is.
    EXPECT_EQ(static_cast<bool>(rows[i].pause), expected[i].paused_by_its_pass);
    EXPECT_TRUE(rows[i].pass);
  }
}

// A loop whose passes count themselves; `last` ends it from that pass on.
BackgroundLoop counting_loop(LoopPlace place, std::shared_ptr<std::atomic<int>> passes, int last = 0) {
  return BackgroundLoop{"counting", LoopStart::Program, place, 5ms, 5ms,
                        [passes, last](std::shared_ptr<AppState>) -> net::awaitable<bool> {
                          // The increment gives each pass its own number. With `last` 2, pass 1
                          // answers true (1 < 2) and pass 2 false, so two passes run; with 0 the
                          // loop goes on until it is stopped.
                          const int n = ++*passes;
                          co_return last == 0 || n < last;
                        }};
}

TEST(BackgroundLoops, ARuntimeLoopRepeatsItsPassUntilStopped) {
  db::testing::TempDir dir;
  auto state = bare_state(dir);
  net::io_context io;
  auto passes = std::make_shared<std::atomic<int>>(0);
  start_background_loop(state, counting_loop(LoopPlace::Runtime, passes), io.get_executor());
  net::steady_timer poll(io);
  // Polls on the same context as the loop and stops it after the third pass. Not arming the timer
  // again then lets the context run out of work.
  std::function<void()> watch = [&] {
    if (passes->load() >= 3) {
      stop_background_loops(*state);
      return;
    }
    poll.expires_after(1ms);
    poll.async_wait([&](boost::system::error_code) { watch(); });
  };
  net::post(io, watch);
  io.run();  // returns once the stopped loop has ended
  // At least three, not exactly, as another pass may run between two polls.
  EXPECT_GE(passes->load(), 3);

  // Once stopped, no loop starts.
  auto later = std::make_shared<std::atomic<int>>(0);
  start_background_loop(state, counting_loop(LoopPlace::Runtime, later), io.get_executor());
  // The first run left the context stopped; without the restart this run would return at once and
  // the zero below would prove nothing.
  io.restart();
  io.run();
  EXPECT_EQ(later->load(), 0);
}

TEST(BackgroundLoops, APassAnsweringFalseEndsItsLoop) {
  db::testing::TempDir dir;
  auto state = bare_state(dir);
  net::io_context io;
  auto passes = std::make_shared<std::atomic<int>>(0);
  start_background_loop(state, counting_loop(LoopPlace::Runtime, passes, 2), io.get_executor());
  // Returns without a stop, because the loop's coroutine ends itself and leaves no timer waiting.
  io.run();
  EXPECT_EQ(passes->load(), 2);
}

TEST(BackgroundLoops, StoppingAThreadLoopWaitsForThePassInFlight) {
  db::testing::TempDir dir;
  auto state = bare_state(dir);
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  // The long period keeps this to one pass: a second would set `entered` again, which makes a
  // promise throw. The captured locals stay valid because the stop joins the thread before the
  // test leaves.
  BackgroundLoop loop{"slow", LoopStart::Program, LoopPlace::OwnThread, 0ms, 1h,
                      [&, released](std::shared_ptr<AppState>) -> net::awaitable<bool> {
                        entered.set_value();
                        released.wait();
                        finished = true;
                        co_return true;
                      }};
  std::atomic<bool> stop_asked{false};
  std::atomic<bool> ended_after_pass{false};
  loop.on_stop = [&](AppState&) { stop_asked = true; };
  loop.at_end = [&](AppState&) { ended_after_pass = finished.load(); };
  // Never run: a loop on its own thread does not use the executor it is given.
  net::io_context unused;
  start_background_loop(state, std::move(loop), unused.get_executor());
  // Without this wait the stop could come before the first pass, and nothing would be in flight.
  entered.get_future().wait();
  // The delay gives the stop time to reach its join while the pass is still blocked; a stop that
  // did not wait would then find `finished` false.
  std::thread releaser([release] {
    std::this_thread::sleep_for(20ms);
    release->set_value();
  });
  stop_background_loops(*state);
  EXPECT_TRUE(stop_asked.load());
  EXPECT_TRUE(finished.load());
  // The end hook runs on the loop's thread before the join returns, so its result can be read here
  // without another wait.
  EXPECT_TRUE(ended_after_pass.load());
  releaser.join();
}

}  // namespace
}  // namespace velmora::app
