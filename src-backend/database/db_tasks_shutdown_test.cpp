/*
 * Runs the close of the database gates and the waiting it rests on against real temporary
 * databases. Coroutines on a test runtime take read, write or exclusive access, and log notes or
 * stored results show in which order they got it. Timing is steered by gate counters: a coroutine
 * polls waiting() or available() until another has queued or taken its permit, and only then takes
 * the next step. The bounded close is run against a table of work that ends, can be cut, or
 * outlasts the limit. The last tests pin down where a waiter resumes and on which thread a read
 * runs.
 */
#include "database/db_tasks_test_support.hpp"
#include "database/wal_checkpoint.hpp"
#include "base/xlsx_writer.hpp"

#include <chrono>
#include <optional>
#include <thread>

namespace velmora::db {
namespace {
using namespace task_testing;

// The first read takes one of the four read permits, so three stay free throughout. The second
// read must still wait, because it queues behind an exclusive request that needs all of them.
TEST_F(ReadTasks, ExclusiveAccessWaitsForReadsAndHoldsBackLaterOnes) {
  Runtime rt;
  StepLog log;
  auto note = [&](std::string s) { log.note(std::move(s)); };
  // The closures are named locals of the test body because the coroutines use their captures after
  // each suspension; they must live until rt.run() returns.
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
    // Only the queue can hold this read back, as free permits remain. The loop after it waits for
    // two waiters, so the log cannot depend on how fast the spawn gets going.
    asio::co_spawn(executor, second_read, asio::detached);
    while (g.read_gate->waiting() < 2) co_await asio::post(executor, asio::use_awaitable);
    // The note comes before the release itself: r1 gives its permit back when this coroutine's
    // frame ends, and only then can the exclusive waiter be served.
    note("release1");
  };
  rt.spawn(first_read);
  rt.run();
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"read1", "release1", "exclusive", "read2"}));
}

// One write and one read first leave connections in the pools, so the empty pools after the close
// show that it dropped them.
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
  // The detail tells which gate refused the work, while the message is the text meant for the
  // user. A closed gate must yield an error here, not a wait that never ends.
  EXPECT_EQ(late_read->error().detail, std::string(READ_GATE_CLOSED));
  EXPECT_EQ(late_read->error().message, "数据库暂时不可用，请重试");
  ASSERT_FALSE(late_write->ok());
  EXPECT_EQ(late_write->error().detail, std::string(WRITE_GATE_CLOSED));
  // The log was checkpointed into the main file.
  std::error_code ec;
  // The error_code overload does not throw when the file is missing. SQLite may remove the WAL
  // once its last connection closes, so a missing file counts as well as an empty one.
  auto wal_size = std::filesystem::file_size(dir.path / "pos.db-wal", ec);
  EXPECT_TRUE(ec || wal_size == 0);
  // A new connection reads what is on disk: the shirt is there and the refused coat is not, hence
  // one row.
  auto reopened = open_reader_connection(dir.path);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(*query_int(reopened->connection, "SELECT count(*) FROM items"), 1);
}

// The read body and the close wait for each other's signs: the body ends only once the close is
// queued behind it, and the close can finish only after the body returns its permit.
TEST_F(ReadTasks, ShutdownWaitsForReadInFlight) {
  Runtime rt;
  StepLog log;
  auto note = [&](std::string s) { log.note(std::move(s)); };
  auto slow_read = [&, g = gates](Connection&) -> Result<ReadOutput<int>> {
    // Ends only once shutdown holds the write permit and waits for this read.
    while (g.write_gate->available() != 0 || g.read_gate->waiting() == 0) std::this_thread::yield();
    note("read done");
    return ReadOutput<int>{1, {}};
  };
  auto reader = [&, g = gates]() -> asio::awaitable<void> {
    // Without a deadline the body runs off the request's thread, so its spinning does not keep the
    // closer's coroutine from running.
    ReadSpec spec("items/slow", false);
    auto r = co_await run_database_read<int>(g, std::move(spec), slow_read);
    (void)r;
  };
  auto closer = [&, g = gates]() -> asio::awaitable<void> {
    // The closer waits until the read has taken its permit. A close that came first would refuse
    // the read, and there would be nothing in flight to wait for.
    while (g.read_gate->available() == READ_PERMITS) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    auto closed = co_await close_database_access(g);
    note(closed.ok() ? "closed" : "close failed");
  };
  rt.spawn(reader);
  rt.spawn(closer);
  rt.run();
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"read done", "closed"}));
  EXPECT_EQ(gates.read_pool->size(), 0u);
}

// The program's stop: the close waits up to its limit for the write in
// progress and for the reads, which it cuts at their next steps, and
// empties the WAL unless work it cannot end still holds it.
TEST(BoundedShutdown, EndsWhatItCanWithinItsLimitAndEmptiesTheWal) {
  using ms = std::chrono::milliseconds;
  // A write that sleeps in its transaction; reads that sleep outside any
  // statement, sleep holding a snapshot of the WAL, keep stepping, or hold
  // the snapshot while they build a workbook (as an export builds its sheet).
  enum class Work { Write, IdleRead, SnapshotRead, SteppingRead, BuildingRead };
  // One kind of work with its length and the outcome the close must report for it.
  struct Case {
    const char* name;
    Work work;
    ms runs;  // how long the work runs unless it is cut
    StopClose closed;
  };
  // The runs in the table lie well to either side of this limit: 150 ms ends inside it, 1500 ms
  // and 5000 ms do not.
  const ms limit{500};
  const Case cases[] = {
      {"write ending within the limit", Work::Write, ms(150), StopClose::Checkpointed},
      {"write running past the limit", Work::Write, ms(1500), StopClose::WriteLeftRunning},
      {"read in the WAL ending within the limit", Work::SnapshotRead, ms(150), StopClose::Checkpointed},
      {"read outside any statement past the limit", Work::IdleRead, ms(1500), StopClose::Checkpointed},
      {"read stepping past the limit", Work::SteppingRead, ms(5000), StopClose::Checkpointed},
      {"read in the WAL past the limit without a step", Work::SnapshotRead, ms(1500), StopClose::WalLeft},
      {"read in the WAL building a workbook past the limit", Work::BuildingRead, ms(5000), StopClose::Checkpointed},
  };
  // Enough steps that the progress handler runs within each statement.
  constexpr const char* kSteps =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT count(*) FROM c";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::make_database(dir.path);
    // Each case gets its own database and gates, since closed gates refuse later work.
    auto gates = create_database_gates(dir.path, std::make_shared<RealtimeRegistry>());
    Runtime rt;
    std::optional<Result<StopClose>> closed;
    std::optional<Result<ReadDone<int>>> read;
    bool wal_empty = false;
    ms took{};
    rt.spawn([&, g = gates]() -> asio::awaitable<void> {
      auto write_body = [&c](Connection& conn) -> Result<WriteOutput<int>> {
        return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [&](Connection& w) -> Result<WriteOutput<int>> {
          auto done = execute(w, "INSERT INTO items (name) VALUES ('kept')", {});
          if (!done) return db_unavailable(done.error());
          // The sleep lies between statements of an open transaction, where no SQLite step can be
          // interrupted. With 1500 ms the write is still inside when the limit of 500 ms passes.
          std::this_thread::sleep_for(c.runs);
          return WriteOutput<int>{1, PublishOrigin{PublishScope::StoreExceptOrigin, TerminalContext{}}};
        });
      };
      auto read_body = [&c, kSteps](Connection& conn) -> Result<ReadOutput<int>> {
        // No transaction is open here, so the sleeping read pins no part of the WAL. That is why
        // the close can report Checkpointed although this body outlasts the limit.
        if (c.work == Work::IdleRead) {
          std::this_thread::sleep_for(c.runs);
          return ReadOutput<int>{1, {}};
        }
        // A plain BEGIN takes no snapshot in SQLite; the first query does. Without the count the
        // read would not hold the WAL.
        if (!conn.exec("BEGIN") || !query_int(conn, "SELECT count(*) FROM items")) return db_unavailable("begin");
        Result<ReadOutput<int>> out = ReadOutput<int>{1, {}};
        if (c.work == Work::SnapshotRead) std::this_thread::sleep_for(c.runs);
        const auto until = std::chrono::steady_clock::now() + c.runs;
        // Each round runs a long statement that can be interrupted. The error leaves the loop but
        // not the function, so the COMMIT below still ends the transaction and lets go of the
        // snapshot.
        while (c.work == Work::SteppingRead && std::chrono::steady_clock::now() < until) {
          if (auto n = query_int(conn, kSteps); !n) {
            out = db_unavailable(n.error());
            break;
          }
        }
        const std::string cells[] = {"A1", "Camisa", "12,50"};
        // This loop runs no SQL, so a cut can reach it only as an error from the workbook
        // functions. A finished sheet is followed by a new one until the time is up.
        while (c.work == Work::BuildingRead && out.ok() && std::chrono::steady_clock::now() < until) {
          auto sheet = start_xlsx_package("Items");
          if (!sheet) {
            out = db_unavailable(sheet.error());
            break;
          }
          while (sheet->rows_written < 100000 && std::chrono::steady_clock::now() < until) {
            if (auto added = append_xlsx_text_row(*sheet, cells); !added) {
              out = db_unavailable(added.error());
              break;
            }
          }
          if (!out.ok()) break;
          if (auto built = finish_xlsx_workbook(std::move(*sheet)); !built) out = db_unavailable(built.error());
        }
        (void)conn.exec("COMMIT");
        return out;
      };
      auto executor = co_await asio::this_coro::executor;
      if (c.work == Work::Write) {
        // The spawned coroutine owns copies of the gates and the body, because the close may
        // return at its limit and end the surrounding coroutine while the write goes on.
        asio::co_spawn(executor, [g, write_body]() -> asio::awaitable<void> {
          (void)co_await run_database_write<int>(g, write_body);
        }, asio::detached);
        while (g.write_gate->available() != 0) co_await asio::post(executor, asio::use_awaitable);
      } else {
        // The WAL holds the frames of a write before the read starts.
        TerminalContext nobody;
        std::string kept = "kept";
        // This insert also supplies the single row that the final count expects in the read cases;
        // in the write cases the body's own insert does.
        auto before = co_await insert_item(g, nobody, kept);
        EXPECT_TRUE(before.ok());
        asio::co_spawn(executor, [g, read_body, &read]() -> asio::awaitable<void> {
          read = co_await run_database_read<int>(g, ReadSpec("items/slow", false), read_body);
        }, asio::detached);
        while (g.read_gate->available() == READ_PERMITS) co_await asio::post(executor, asio::use_awaitable);
      }
      const auto start = std::chrono::steady_clock::now();
      closed = co_await close_database_access_within(g, limit);
      took = std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - start);
      // The WAL is measured straight after the close, before work left running can end and change
      // it.
      wal_empty = wal_file_bytes(g) == 0;
    });
    rt.run();
    // Joining waits for bodies the close left behind. They refer to the current case, and a late
    // write must have committed before the rows are counted.
    gates.blocking->join();
    gates.write_lane->join();
    gates.long_read_lane->join();
    ASSERT_TRUE(closed && closed->ok());
    EXPECT_EQ(**closed, c.closed);
    // A write left running may not have written its frames yet.
    if (c.closed != StopClose::WriteLeftRunning) {
      EXPECT_EQ(wal_empty, c.closed == StopClose::Checkpointed);
    }
    // The bound is 900 ms, below the shortest run past the limit (1500 ms), so a close that simply
    // waited for such work would fail here.
    EXPECT_LT(took, limit + ms(400));
    if (c.runs < limit) {
      // A run of 150 ms must hold the close for at least 100 ms, which shows that it waited. The
      // 50 ms allow for work that began before the clock was read.
      EXPECT_GE(took, c.runs - ms(50));
    }
    if (c.work == Work::SteppingRead || c.work == Work::BuildingRead) {
      ASSERT_TRUE(read.has_value());
      ASSERT_FALSE(read->ok());
      // Both kinds of read were cut by the close, not by a deadline, and the detail has to say so.
      EXPECT_EQ(read->error().detail, std::string(READ_GATE_CLOSED));
    }
    auto reopened = open_reader_connection(dir.path);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(*query_int(reopened->connection, "SELECT count(*) FROM items"), 1);
  }
}

// A release hands a waiter's continuation to the waiter's own executor; it
// never runs inside release, whichever thread releases.
TEST(AsyncSemaphore, ReleaseNeverRunsTheWaiterInline) {
  for (bool on_strand : {false, true}) {
    SCOPED_TRACE(on_strand ? "strand" : "io_context");
    asio::io_context io;
    auto sem = std::make_shared<AsyncSemaphore>(1);
    // Taking the only permit forces the coroutine below to queue instead of being served at once.
    ASSERT_TRUE(sem->try_acquire(1));
    bool released = false, woke = false, woke_inside_release = false;
    auto executor = on_strand ? asio::any_io_executor(asio::make_strand(io)) : asio::any_io_executor(io.get_executor());
    asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
      woke = co_await sem->async_acquire(1, asio::use_awaitable);
      // True only if this line ran before release() returned. One thread runs the io_context and
      // nothing suspends between release and the flag, so only an inline resume could set it.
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
    // The released permit went straight to the waiter, which never returns it.
    EXPECT_EQ(sem->available(), 0u);
  }
}

// With a free permit and a pooled connection a read runs on the thread of its
// request; without a pooled connection it opens one on the blocking pool, and
// a read without deadline always runs there.
TEST_F(ReadTasks, ReadWithPooledConnectionRunsOnTheRequestThread) {
  Runtime rt;
  std::vector<bool> same_thread;
  auto read_here = [&, g = gates]() -> asio::awaitable<void> {
    // The pool starts empty, so the first read opens its connection on another thread. The second
    // finds that connection pooled and stays on the caller's thread; the third has no deadline and
    // leaves it.
    for (bool deadline : {true, true, false}) {
      // Taken anew for each read, since the coroutine may resume on another runtime thread after
      // an await.
      auto caller = std::this_thread::get_id();
      auto body = [&same_thread, caller](Connection&) -> Result<ReadOutput<int>> {
        same_thread.push_back(std::this_thread::get_id() == caller);
        return ReadOutput<int>{1, {}};
      };
      ReadSpec spec("items/list", deadline);
      auto r = co_await run_database_read<int>(g, std::move(spec), body);
      EXPECT_TRUE(r.ok());
    }
  };
  rt.spawn(read_here);
  rt.run();
  EXPECT_EQ(same_thread, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(gates.read_gate->available(), READ_PERMITS);
  EXPECT_EQ(gates.read_pool->size(), 1u);
}

}  // namespace
}  // namespace velmora::db
