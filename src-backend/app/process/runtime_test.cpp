/*
 * Checks that an exception escaping a task, a handler or a thread body ends up in the log while
 * the loop or process goes on, and that the descriptor limit climbs back to the hard one. The log
 * tests install a capturing sink first, let the failure happen, then search the captured text.
 */
#include "app/process/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <sys/resource.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "base/log.hpp"
#include "base/task_boundary.hpp"

namespace velmora::app {
namespace {

// Lines logged while it lives.
struct LoggedLines {
  std::mutex lock;
  std::string text;
  // The sink holds a pointer to this object, so it has to be taken out again before the text goes
  // away. The lock is needed because a line can come from another thread, as in the thread test
  // below.
  LoggedLines() {
    logging::set_line_sink_for_tests([this](std::string_view line) {
      std::lock_guard guard(lock);
      text.append(line).push_back('\n');
    });
  }
  ~LoggedLines() { logging::set_line_sink_for_tests(nullptr); }
  bool has(std::string_view part) {
    std::lock_guard guard(lock);
    return text.find(part) != std::string::npos;
  }
};

net::awaitable<void> failing_task() {
  // Passing through the loop's queue once makes the throw happen in a resumed coroutine rather
  // than in its first step.
  co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
  throw std::runtime_error("task broke");
}

TEST(TaskBoundary, AnExceptionEscapingATaskIsLoggedAndTheLoopGoesOn) {
  LoggedLines logged;
  net::io_context io;
  int ran_after = 0;
  // A spawned task nobody waits for, and a handler that throws.
  net::co_spawn(io, failing_task(), LogEscapes{"test task"});
  net::post(io, [] { throw std::logic_error("handler broke"); });
  // Queued behind the throwing handler, so the count reaches 2 only if the loop is entered again
  // after that exception.
  net::post(io, [&] { ++ran_after; });
  net::co_spawn(io, failing_task(), LogEscapes{"test task"});
  net::post(io, [&] { ++ran_after; });
  run_loop_guarded(io, "test loop");
  EXPECT_EQ(ran_after, 2);
  EXPECT_TRUE(logged.has("task broke"));
  EXPECT_TRUE(logged.has("test task"));
  EXPECT_TRUE(logged.has("handler broke"));
  EXPECT_TRUE(logged.has("test loop"));
}

TEST(TaskBoundary, AThreadBodyThatThrowsEndsOnlyItself) {
  LoggedLines logged;
  // An int is no std::exception and has no text of its own, hence the "unknown exception" expected
  // below. If it left the thread's function, std::terminate would end the whole test process.
  std::thread([] { run_guarded("test thread", [] { throw 7; }); }).join();
  EXPECT_TRUE(logged.has("test thread"));
  EXPECT_TRUE(logged.has("unknown exception"));
}

// A process given a low soft limit (a desktop session's 1,024) runs with the hard one.
TEST(Runtime, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64) GTEST_SKIP() << "no finite hard limit to reach";
  rlimit lowered = before;
  // Only the soft limit goes down: an unprivileged process may raise that again, but not a lowered
  // hard limit.
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_descriptor_limit(), static_cast<std::uint64_t>(before.rlim_max));
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace velmora::app
