#include "database/db_tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <thread>

#include "database/db_test_support.hpp"
#include "database/entry_transaction.hpp"

namespace velmora::db {
namespace {
namespace asio = boost::asio;
using testing::TempDir;

// Runs coroutines on a small io_context with worker threads until all end.
struct Runtime {
  asio::io_context io;
  template <class F>
  void spawn(F f) {
    asio::co_spawn(io, std::move(f), asio::detached);
  }
  void run() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    for (auto& t : threads) t.join();
  }
};

// Blocks test bodies until released; lets a test observe how many run at once.
struct Rendezvous {
  std::mutex m;
  std::condition_variable cv;
  int reads_inside = 0;
  int max_reads_inside = 0;
  bool writer_inside = false;

  // Waits (bounded) until `pred` holds; false on a hang.
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    return cv.wait_for(lock, std::chrono::seconds(30), pred);
  }
};

struct Fixture : ::testing::Test {
  TempDir dir;
  DatabaseGates gates;
  Fixture() {
    testing::make_database(dir.path);
    gates = create_database_gates(dir.path, std::make_shared<RealtimeRegistry>());
  }
  // Waits for the blocking tasks, so none outlives the folder (a test may have closed the gates already).
  ~Fixture() override { gates.blocking->join(); }
};

using ReadTasks = Fixture;

asio::awaitable<Result<ReadDone<std::int64_t>>> count_items(DatabaseGates g, std::string op, bool deadline = true) {
  auto body = [](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
    return run_entry_transaction(conn, OperationKind::Read, [](Connection& c) -> Result<ReadOutput<std::int64_t>> {
      auto n = query_int(c, "SELECT count(*) FROM items");
      if (!n) return db_unavailable(n.error());
      return ReadOutput<std::int64_t>{*n, {"items"}};
    });
  };
  ReadSpec spec(op, deadline);
  auto r = co_await run_database_read<std::int64_t>(g, std::move(spec), std::move(body));
  co_return r;
}

asio::awaitable<Result<WriteDone<int>>> insert_item(DatabaseGates g, TerminalContext who, std::string name) {
  auto body = [who, name](Connection& conn) -> Result<WriteOutput<int>> {
    return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [&](Connection& c) -> Result<WriteOutput<int>> {
      auto done = execute(c, "INSERT INTO items (name) VALUES (?1)", {name});
      if (!done) return db_unavailable(done.error());
      return WriteOutput<int>{1, PublishOrigin{PublishScope::StoreExceptOrigin, who}};
    });
  };
  auto r = co_await run_database_write<int>(g, std::move(body));
  co_return r;
}

TEST_F(ReadTasks, FourReadsAndOneWriteRunTogetherFifthWaits) {
  Runtime rt;
  Rendezvous rv;
  int reads_done = 0;
  auto blocking_read = [&](Connection& conn) -> Result<ReadOutput<int>> {
    std::unique_lock lock(rv.m);
    ++rv.reads_inside;
    rv.max_reads_inside = std::max(rv.max_reads_inside, rv.reads_inside);
    rv.cv.notify_all();
    // The first four wait until all four and the writer are inside together.
    bool together = rv.wait(lock, [&] { return (rv.reads_inside >= 4 && rv.writer_inside) || reads_done > 0; });
    --rv.reads_inside;
    ++reads_done;
    rv.cv.notify_all();
    lock.unlock();
    if (!together) return db_unavailable("reads never met");
    (void)conn;
    return ReadOutput<int>{1, {}};
  };
  int ok_reads = 0;
  for (int i = 0; i < 5; ++i) {
    rt.spawn([&, g = gates]() -> asio::awaitable<void> {
      ReadSpec spec("items/list", true);
      auto r = co_await run_database_read<int>(g, std::move(spec), blocking_read);
      if (r.ok()) ++ok_reads;
    });
  }
  bool write_ok = false;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    auto body = [&](Connection&) -> Result<WriteOutput<int>> {
      std::unique_lock lock(rv.m);
      rv.writer_inside = true;
      rv.cv.notify_all();
      bool met = rv.wait(lock, [&] { return reads_done > 0; });
      return met ? Result<WriteOutput<int>>(WriteOutput<int>{1, {}}) : Result<WriteOutput<int>>(db_unavailable("x"));
    };
    auto w = co_await run_database_write<int>(g, std::move(body));
    write_ok = w.ok();
  });
  rt.run();
  EXPECT_EQ(ok_reads, 5);
  EXPECT_TRUE(write_ok);
  EXPECT_EQ(rv.max_reads_inside, 4);
  EXPECT_EQ(gates.read_gate->available(), 4u);
  EXPECT_EQ(gates.write_gate->available(), 1u);
}

TEST_F(ReadTasks, ReadPastDeadlineIsInterruptedAndItsConnectionDropped) {
  gates.read_timeout = std::chrono::milliseconds(20);
  Runtime rt;
  std::optional<Result<ReadDone<std::int64_t>>> first, endless, after;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    first = co_await count_items(g, "items/count");
    auto body = [](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
      return run_entry_transaction(conn, OperationKind::Read, [](Connection& c) -> Result<ReadOutput<std::int64_t>> {
        auto n = query_int(c, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                              "SELECT count(*) FROM n");
        if (!n) return db_unavailable(n.error());
        return ReadOutput<std::int64_t>{*n, {}};
      });
    };
    ReadSpec spec("items/endless", true);
    endless = co_await run_database_read<std::int64_t>(g, std::move(spec), std::move(body));
  });
  rt.run();
  ASSERT_TRUE(first->ok());
  ASSERT_FALSE(endless->ok());
  EXPECT_EQ(endless->error().code, errc::DATABASE_READ_TIMEOUT);
  EXPECT_EQ(endless->error().message, "查询时间过长，请重试");
  EXPECT_EQ(endless->error().detail, std::string(READ_TIMEOUT_TEXT));
  EXPECT_EQ(gates.read_pool->size(), 0u);  // the one connection was closed
  // The next read opens a fresh connection and works.
  gates.read_timeout = std::chrono::seconds(600);
  Runtime rt2;
  rt2.spawn([&, g = gates]() -> asio::awaitable<void> { after = co_await count_items(g, "items/count"); });
  rt2.run();
  ASSERT_TRUE(after->ok());
  EXPECT_EQ(gates.read_pool->size(), 1u);
}

TEST_F(ReadTasks, ReadWithoutDeadlineAndOrdinaryErrorsKeepTheConnection) {
  gates.read_timeout = std::chrono::milliseconds(0);
  Runtime rt;
  std::optional<Result<ReadDone<std::int64_t>>> report, failing;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    report = co_await count_items(g, "reports/day", false);
    auto body = [](Connection&) -> Result<ReadOutput<std::int64_t>> {
      return new_app_error(errc::INVALID_INPUT, "bad");
    };
    ReadSpec spec("items/bad", false);
    failing = co_await run_database_read<std::int64_t>(g, std::move(spec), std::move(body));
  });
  rt.run();
  ASSERT_TRUE(report->ok());
  EXPECT_EQ((*report)->value, 0);
  ASSERT_FALSE(failing->ok());
  EXPECT_EQ(failing->error().code, errc::INVALID_INPUT);
  EXPECT_EQ(gates.read_pool->size(), 1u);
}

TEST_F(ReadTasks, CommittedWritePublishesToOtherTerminalsOfTheStore) {
  TerminalContext a{"B1", "laundry", "Main", "A"};
  TerminalContext b{"B1", "laundry", "Main", "B"};
  TerminalContext c{"B2", "laundry", "Main", "C"};
  std::map<std::string, std::shared_ptr<RealtimeQueue>> queues;
  for (auto* t : {&a, &b, &c}) {
    queues[t->terminal_id] = std::make_shared<RealtimeQueue>();
    gates.realtime->register_subscriber(t->terminal_id, RealtimeSubscriber(*t, queues[t->terminal_id]));
  }
  Runtime rt;
  std::optional<Result<WriteDone<int>>> before_read, after_read, failed;
  std::optional<Result<ReadDone<std::int64_t>>> read;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    std::string shirt = "shirt", coat = "coat";
    before_read = co_await insert_item(g, a, shirt);
    read = co_await count_items(g, "items/list");
    after_read = co_await insert_item(g, a, coat);
    auto body = [](Connection& conn) -> Result<WriteOutput<int>> {
      return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [](Connection& c) -> Result<WriteOutput<int>> {
        (void)execute(c, "INSERT INTO items (name) VALUES ('lost')");
        return new_app_error(errc::INVALID_INPUT, "refused");
      });
    };
    failed = co_await run_database_write<int>(g, std::move(body));
  });
  rt.run();
  ASSERT_TRUE(before_read->ok());
  EXPECT_TRUE((*before_read)->invalidated_operations.empty());
  ASSERT_TRUE(read->ok());
  EXPECT_EQ((*read)->value, 1);
  ASSERT_TRUE(after_read->ok());
  EXPECT_EQ((*after_read)->invalidated_operations, OperationList{"items/list"});
  ASSERT_FALSE(failed->ok());
  EXPECT_EQ(gates.write_pool->size(), 1u);  // an ordinary error keeps the connection
  EXPECT_EQ(queues["B"]->try_receive(), OperationList{"items/list"});
  EXPECT_EQ(queues["B"]->try_receive(), std::nullopt);
  EXPECT_EQ(queues["A"]->try_receive(), std::nullopt);
  EXPECT_EQ(queues["C"]->try_receive(), std::nullopt);
  EXPECT_EQ(gates.invalidation->table_versions.at("items"), 2u);
}

TEST_F(ReadTasks, ExclusiveAccessWaitsForReadsAndHoldsBackLaterOnes) {
  Runtime rt;
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](std::string s) {
    std::lock_guard lock(m);
    order.push_back(std::move(s));
  };
  auto exclusive = [&, g = gates]() -> asio::awaitable<void> {
    auto ex = co_await acquire_exclusive_access(g);
    note("exclusive");
  };
  auto second_read = [&, g = gates]() -> asio::awaitable<void> {
    auto r2 = co_await acquire_read_permit(g);
    note("read2");
  };
  auto first_read = [&, g = gates]() -> asio::awaitable<void> {
    auto r1 = co_await acquire_read_permit(g);
    note("read1");
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, exclusive, asio::detached);
    // Let the exclusive request queue (it holds the write permit) before the next read asks.
    while (g.read_gate->waiting() < 1) co_await asio::post(executor, asio::use_awaitable);
    asio::co_spawn(executor, second_read, asio::detached);
    while (g.read_gate->waiting() < 2) co_await asio::post(executor, asio::use_awaitable);
    note("release1");
  };
  rt.spawn(first_read);
  rt.run();
  EXPECT_EQ(order, (std::vector<std::string>{"read1", "release1", "exclusive", "read2"}));
}

TEST_F(ReadTasks, ShutdownChecksPointsClosesAndRefusesLaterWork) {
  Runtime rt;
  std::optional<Result<void>> closed;
  std::optional<Result<ReadDone<std::int64_t>>> late_read;
  std::optional<Result<WriteDone<int>>> late_write;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    TerminalContext nobody;
    std::string shirt = "shirt", coat = "coat", list = "items/list";
    (void)co_await insert_item(g, nobody, shirt);
    (void)co_await count_items(g, "items/list");
    closed = co_await close_database_access(g);
    late_read = co_await count_items(g, "items/list");
    late_write = co_await insert_item(g, nobody, coat);
  });
  rt.run();
  ASSERT_TRUE(closed->ok());
  EXPECT_EQ(gates.read_pool->size(), 0u);
  EXPECT_EQ(gates.write_pool->size(), 0u);
  ASSERT_FALSE(late_read->ok());
  EXPECT_EQ(late_read->error().detail, std::string(READ_GATE_CLOSED));
  EXPECT_EQ(late_read->error().message, "数据库暂时不可用，请重试");
  ASSERT_FALSE(late_write->ok());
  EXPECT_EQ(late_write->error().detail, std::string(WRITE_GATE_CLOSED));
  // The log was checkpointed into the main file.
  std::error_code ec;
  auto wal_size = std::filesystem::file_size(dir.path / "pos.db-wal", ec);
  EXPECT_TRUE(ec || wal_size == 0);
  auto reopened = open_reader_connection(dir.path);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(*query_int(reopened->connection, "SELECT count(*) FROM items"), 1);
}

TEST_F(ReadTasks, ShutdownWaitsForReadInFlight) {
  Runtime rt;
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](std::string s) {
    std::lock_guard lock(m);
    order.push_back(std::move(s));
  };
  auto slow_read = [&, g = gates](Connection&) -> Result<ReadOutput<int>> {
    // Ends only once shutdown holds the write permit and waits for this read.
    while (g.write_gate->available() != 0 || g.read_gate->waiting() == 0) std::this_thread::yield();
    note("read done");
    return ReadOutput<int>{1, {}};
  };
  auto reader = [&, g = gates]() -> asio::awaitable<void> {
    ReadSpec spec("items/slow", false);
    auto r = co_await run_database_read<int>(g, std::move(spec), slow_read);
    (void)r;
  };
  auto closer = [&, g = gates]() -> asio::awaitable<void> {
    while (g.read_gate->available() == READ_PERMITS) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    auto closed = co_await close_database_access(g);
    note(closed.ok() ? "closed" : "close failed");
  };
  rt.spawn(reader);
  rt.spawn(closer);
  rt.run();
  EXPECT_EQ(order, (std::vector<std::string>{"read done", "closed"}));
  EXPECT_EQ(gates.read_pool->size(), 0u);
}

// A release hands a waiter's continuation to the waiter's own executor; it
// never runs inside release, whichever thread releases.
TEST(AsyncSemaphore, ReleaseNeverRunsTheWaiterInline) {
  for (bool on_strand : {false, true}) {
    SCOPED_TRACE(on_strand ? "strand" : "io_context");
    asio::io_context io;
    auto sem = std::make_shared<AsyncSemaphore>(1);
    ASSERT_TRUE(sem->try_acquire(1));
    bool released = false, woke = false, woke_inside_release = false;
    auto executor = on_strand ? asio::any_io_executor(asio::make_strand(io)) : asio::any_io_executor(io.get_executor());
    asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
      woke = co_await sem->async_acquire(1, asio::use_awaitable);
      woke_inside_release = !released;
    }, asio::detached);
    asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
      while (sem->waiting() == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      sem->release(1);
      released = true;
    }, asio::detached);
    io.run();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(woke_inside_release);
    EXPECT_EQ(sem->available(), 0u);
  }
}

// With a free permit and a pooled connection a read runs on the thread of its
// request; without a pooled connection it opens one on the blocking pool.
TEST_F(ReadTasks, ReadWithPooledConnectionRunsOnTheRequestThread) {
  Runtime rt;
  std::vector<bool> same_thread;
  auto read_here = [&, g = gates]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      auto caller = std::this_thread::get_id();
      auto body = [&same_thread, caller](Connection&) -> Result<ReadOutput<int>> {
        same_thread.push_back(std::this_thread::get_id() == caller);
        return ReadOutput<int>{1, {}};
      };
      ReadSpec spec("items/list", true);
      auto r = co_await run_database_read<int>(g, std::move(spec), body);
      EXPECT_TRUE(r.ok());
    }
  };
  rt.spawn(read_here);
  rt.run();
  EXPECT_EQ(same_thread, (std::vector<bool>{false, true}));
  EXPECT_EQ(gates.read_gate->available(), READ_PERMITS);
  EXPECT_EQ(gates.read_pool->size(), 1u);
}

}  // namespace
}  // namespace velmora::db
