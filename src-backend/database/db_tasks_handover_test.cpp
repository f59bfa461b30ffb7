#include "database/db_tasks_test_support.hpp"

#include <boost/asio/executor_work_guard.hpp>

namespace velmora::db {
namespace {
using namespace task_testing;

// Work queued with queue_handover keeps its place among the coroutine
// waiters: a handing-over release returns it unstarted, a plain release or a
// free permit starts it on its fallback executor, closing fails it.
TEST(AsyncSemaphore, HandedOverWorkKeepsItsPlaceInTheQueue) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  StepLog log;
  auto sem = std::make_shared<AsyncSemaphore>(2);
  ASSERT_TRUE(sem->try_acquire(2));
  auto work = [&](std::string name) {
    return [&log, name](bool ok) { log.note(name + (ok ? " ran" : " refused")); };
  };
  sem->queue_handover(io.get_executor(), work("first"));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    bool ok = co_await sem->async_acquire(2, asio::use_awaitable);
    log.note(ok ? "pair" : "pair refused");
  }, asio::detached);
  io.poll();
  sem->queue_handover(io.get_executor(), work("second"));
  sem->queue_handover(io.get_executor(), work("third"));
  ASSERT_EQ(sem->waiting(), 4u);

  auto first = sem->release_handing_over(1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(sem->available(), 0u);
  EXPECT_TRUE(log.steps().empty());
  std::move (*first)(true);
  // The pair waiter needs both permits: one back is not enough for it, and
  // the work behind it waits too.
  EXPECT_FALSE(sem->release_handing_over(1).has_value());
  EXPECT_EQ(sem->available(), 1u);
  EXPECT_FALSE(sem->release_handing_over(1).has_value());
  io.poll();
  // A plain release starts the next work on its executor instead of
  // returning it.
  sem->release(1);
  io.poll();
  EXPECT_EQ(sem->available(), 0u);
  sem->close();
  io.poll();
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"first ran", "pair", "second ran", "third refused"}));

  // Closed: later work is refused at once.
  sem->queue_handover(io.get_executor(), work("late"));
  io.poll();
  EXPECT_EQ(log.steps().back(), "late refused");
}

// A waiter with a limit holds back later ones while it waits; past its
// limit it gives its place up and completes with false, and the waiters it
// held back go. One served in time keeps its permits; closing refuses it.
TEST(AsyncSemaphore, TimedWaiterGivesItsPlaceUpAfterItsLimit) {
  using namespace std::chrono_literals;
  asio::io_context io;
  StepLog log;
  auto sem = std::make_shared<AsyncSemaphore>(2);
  ASSERT_TRUE(sem->try_acquire(1));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    bool ok = co_await sem->async_acquire_for(2, 20ms, asio::use_awaitable);
    log.note(ok ? "pair served" : "pair gave up");
  }, asio::detached);
  io.poll();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    bool ok = co_await sem->async_acquire(1, asio::use_awaitable);
    log.note(ok ? "single served" : "single refused");
  }, asio::detached);
  io.poll();
  EXPECT_EQ(sem->waiting(), 2u);  // the free permit waits behind the pair
  EXPECT_FALSE(sem->try_acquire(1));
  io.run();
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"pair gave up", "single served"}));
  EXPECT_EQ(sem->available(), 0u);
  EXPECT_EQ(sem->waiting(), 0u);

  // Served before its limit: it holds the permits, and its timer finds nothing to give up.
  io.restart();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    bool ok = co_await sem->async_acquire_for(2, 20ms, asio::use_awaitable);
    log.note(ok ? "pair served" : "pair gave up");
  }, asio::detached);
  io.poll();
  sem->release(2);
  io.run();
  EXPECT_EQ(log.steps().back(), "pair served");
  EXPECT_EQ(sem->available(), 0u);
  EXPECT_EQ(sem->waiting(), 0u);

  io.restart();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    bool ok = co_await sem->async_acquire_for(1, 1h, asio::use_awaitable);
    log.note(ok ? "late served" : "late refused");
  }, asio::detached);
  io.poll();
  sem->close();
  io.poll();
  EXPECT_EQ(log.steps().back(), "late refused");
}

// Reads that find the gate busy all run, one after the other in arrival
// order when one permit is free, and every permit comes back.
TEST_F(ReadTasks, BusyGateRunsQueuedReadsInArrivalOrder) {
  Runtime rt;
  constexpr int kReads = 6;
  ASSERT_TRUE(gates.read_gate->try_acquire(READ_PERMITS));
  SemaphorePermit held(gates.read_gate, READ_PERMITS - 1);
  SemaphorePermit last(gates.read_gate, 1);
  StepLog log;
  int answered = 0;
  std::mutex answered_mutex;
  auto read = [&](int i) -> asio::awaitable<void> {
    auto body = [&log, i](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
      log.note(std::to_string(i));
      auto n = query_int(conn, "SELECT count(*) FROM items");
      if (!n) return db_unavailable(n.error());
      return ReadOutput<std::int64_t>{*n, {"items"}};
    };
    ReadSpec spec("items/list", true);
    auto r = co_await run_database_read<std::int64_t>(gates, std::move(spec), body);
    EXPECT_TRUE(r.ok());
    if (r.ok()) {
      EXPECT_EQ(r->value, 0);
    }
    std::lock_guard lock(answered_mutex);
    ++answered;
  };
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // One by one, each queued before the next asks.
    for (int i = 0; i < kReads; ++i) {
      asio::co_spawn(executor, read(i), asio::detached);
      while (g.read_gate->waiting() < static_cast<std::size_t>(i + 1)) {
        co_await asio::post(executor, asio::use_awaitable);
      }
    }
    last.release();
    while (g.read_gate->waiting() > 0) co_await asio::post(executor, asio::use_awaitable);
    held.release();
  });
  rt.run();
  gates.blocking->join();
  EXPECT_EQ(answered, kReads);
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(gates.read_gate->available(), READ_PERMITS);
  EXPECT_EQ(gates.read_gate->waiting(), 0u);
}

// Exclusive access asked between two queued reads: the first read runs, then
// the exclusive holder alone, then the second read.
TEST_F(ReadTasks, QueuedReadsAndExclusiveAccessKeepTheirOrder) {
  Runtime rt;
  ASSERT_TRUE(gates.read_gate->try_acquire(READ_PERMITS));
  SemaphorePermit held(gates.read_gate, READ_PERMITS);
  StepLog log;
  auto read = [&](std::string name) -> asio::awaitable<void> {
    auto body = [&log, name](Connection&) -> Result<ReadOutput<int>> {
      log.note(name);
      return ReadOutput<int>{1, {}};
    };
    ReadSpec spec("items/list", true);
    auto r = co_await run_database_read<int>(gates, std::move(spec), body);
    EXPECT_TRUE(r.ok());
  };
  auto exclusive = [&]() -> asio::awaitable<void> {
    auto access = co_await acquire_exclusive_access(gates);
    EXPECT_TRUE(access.ok());
    log.note("exclusive");
  };
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto queue = [&](asio::awaitable<void> task, std::size_t waiting) -> asio::awaitable<void> {
      asio::co_spawn(executor, std::move(task), asio::detached);
      while (g.read_gate->waiting() < waiting) co_await asio::post(executor, asio::use_awaitable);
    };
    co_await queue(read("first read"), 1);
    co_await queue(exclusive(), 2);
    co_await queue(read("second read"), 3);
    held.release();
  });
  rt.run();
  gates.blocking->join();
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"first read", "exclusive", "second read"}));
  EXPECT_EQ(gates.read_gate->available(), READ_PERMITS);
}

}  // namespace
}  // namespace velmora::db
