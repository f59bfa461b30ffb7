/*
 * Runs reads and writes through the gates on a small runtime and checks what callers get back and
 * what state is left behind. Bodies meet on mutexes and condition variables, or set flags, to show
 * how many run together and on which threads. Other tests end a read by deadline or by its
 * caller's leaving, then look at the pools to see whether the connection was kept. Later ones
 * follow a committed write from its table version to the other terminals' queues. The runtime has
 * more than one thread, so state touched by concurrent bodies is atomic or guarded by a mutex.
 */
#include "database/db_tasks_test_support.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>

#include "base/work_cut.hpp"

namespace velmora::db {
namespace {
using namespace task_testing;

// Four reads and the writer can leave only after all five have been inside together, so the test
// fails if fewer may run at once. The fifth read must find no permit until one of the four ends.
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
    // The count drops before the body returns and its permit is freed, so the fifth read raises it
    // to four at most.
    --rv.reads_inside;
    // Lets the rest go: once the first read leaves, only three are inside and the condition of
    // four no longer holds. The fifth read passes at once for the same reason.
    ++reads_done;
    rv.cv.notify_all();
    lock.unlock();
    if (!together) return db_unavailable("reads never met");
    (void)conn;
    return ReadOutput<int>{1, {}};
  };
  std::atomic<int> ok_reads = 0;  // the reads end on both runtime threads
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
      // The reads wait for the writer and the writer waits for a read to finish, so neither side
      // can succeed unless both are admitted at the same time.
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

// Four exports compete for the one long-read permit while a till's read asks for an ordinary one.
// The exports must not use up the read permits, or the till would wait for them and they for the
// till.
TEST_F(ReadTasks, ReadsWithoutDeadlineRunOneAtATimeAndLeaveTheOtherPermits) {
  Runtime rt;
  StepLog log;
  std::mutex m;
  std::condition_variable cv;
  int long_inside = 0, most_long_inside = 0;
  std::vector<std::size_t> permits_free_inside;
  bool till_served = false;
  auto wait = [&](std::unique_lock<std::mutex>& lock, auto pred) {
    // The limit of ten seconds turns a deadlock into a failed expectation instead of a test that
    // hangs.
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  };
  // Each export waits inside until the till's read has been served.
  auto export_read = [&](int n) {
    // The number is captured by value because the parameter is gone once export_read returns; the
    // rest refers to locals of the test body.
    return [&, n](Connection&) -> Result<ReadOutput<int>> {
      std::unique_lock lock(m);
      most_long_inside = std::max(most_long_inside, ++long_inside);
      // The export inside holds one permit of four, so three must be free. A queued export that
      // already held a read permit would lower this number.
      permits_free_inside.push_back(gates.read_gate->available());
      log.note("export " + std::to_string(n));
      cv.notify_all();
      // Waiting releases the mutex, so the till's coroutine can see that an export is inside and
      // later set the flag.
      const bool served = wait(lock, [&] { return till_served; });
      --long_inside;
      if (!served) return db_unavailable("the till's read was not served");
      return ReadOutput<int>{n, {}};
    };
  };
  std::atomic<int> exports_ok = 0;
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&, i, g = gates]() -> asio::awaitable<void> {
      ReadSpec spec("orders/documents_export", false);
      auto r = co_await run_database_read<int>(g, std::move(spec), export_read(i));
      if (r.ok()) ++exports_ok;
    });
  }
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    {
      std::unique_lock lock(m);  // the first export is inside, the others queued
      if (!wait(lock, [&] { return long_inside > 0; })) co_return;
    }
    // The lock above ended with its block, before the await below. A std::mutex must be unlocked
    // by the thread that locked it, and a coroutine may resume on another.
    auto till = [&](Connection&) -> Result<ReadOutput<int>> {
      log.note("till");
      return ReadOutput<int>{1, {}};
    };
    ReadSpec spec("orders/list", true);
    auto r = co_await run_database_read<int>(g, std::move(spec), till);
    std::lock_guard lock(m);
    till_served = r.ok();
    cv.notify_all();
  });
  rt.run();
  EXPECT_EQ(exports_ok, 4);
  EXPECT_EQ(most_long_inside, 1);
  EXPECT_EQ(permits_free_inside, std::vector<std::size_t>(4, READ_PERMITS - 1));
  // One export, the till, then the other three, each export once.
  auto steps = log.steps();
  // Which export comes first is open, as the four start on several threads. Only the till's place,
  // second, is fixed; it is taken out and the exports are compared sorted.
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[1], "till");
  steps.erase(steps.begin() + 1);
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"export 0", "export 1", "export 2", "export 3"}));
  EXPECT_EQ(gates.read_gate->available(), READ_PERMITS);
  EXPECT_EQ(gates.long_read_gate->available(), 1u);
}

// The endless read is the only user of the pooled connection, so an empty pool afterwards shows
// that the interrupted connection was not put back.
TEST_F(ReadTasks, ReadPastDeadlineIsInterruptedAndItsConnectionDropped) {
  // Must be set before the spawn, because the coroutine works on its own copy of the gates.
  gates.read_timeout = std::chrono::milliseconds(20);
  Runtime rt;
  std::optional<Result<ReadDone<std::int64_t>>> first, endless, after;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    // A quick read first puts a connection into the pool; without it the size of zero below would
    // prove nothing.
    first = co_await count_items(g, "items/count");
    auto body = [](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
      return run_entry_transaction(conn, OperationKind::Read, [](Connection& c) -> Result<ReadOutput<std::int64_t>> {
        // The recursion has no end condition, so the statement stops only when it is interrupted.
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
  // The coroutine below copies the gates after the timeout was raised, so its read runs under the
  // longer limit.
  Runtime rt2;
  rt2.spawn([&, g = gates]() -> asio::awaitable<void> { after = co_await count_items(g, "items/count"); });
  rt2.run();
  ASSERT_TRUE(after->ok());
  EXPECT_EQ(gates.read_pool->size(), 1u);
}

// A read whose caller has gone (ReadSpec::caller_cut) ends at its next cut
// point, in a statement or between them, or never starts when its caller went
// while it queued; its connection stays pooled.
TEST_F(ReadTasks, AReadWhoseCallerLeftIsCutAtItsNextCutPointAndKeepsItsConnection) {
  // Where the read is when the cut reaches it.
  enum class Cut { InAStatement, BetweenStatements, BeforeItStarts };
  struct Case {
    const char* name;
    Cut cut;
    bool with_deadline;
  };
  const Case cases[] = {
      {"in a statement", Cut::InAStatement, true},
      {"in a statement, without deadline", Cut::InAStatement, false},
      {"between statements", Cut::BetweenStatements, false},
      {"before it starts", Cut::BeforeItStarts, false},
  };
  // Only a safety net: a read that is never cut ends at this deadline instead.
  gates.read_timeout = std::chrono::seconds(20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mark that tells the read its caller has gone. It is set from the start only for the case
    // where the body must never run; otherwise the body sets it itself.
    auto mark = std::make_shared<std::atomic<bool>>(c.cut == Cut::BeforeItStarts);
    bool ran = false;
    bool saw_cut = false;
    Runtime rt;
    std::optional<Result<ReadDone<std::int64_t>>> warm, cut;
    rt.spawn([&, g = gates]() -> asio::awaitable<void> {
      // This read carries no mark and leaves one connection in the pool, the one that the cut read
      // must hand back.
      warm = co_await count_items(g, "items/count");
      auto body = [&](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
        ran = true;
        // Setting the mark from inside the body fixes the moment: the read has surely started, and
        // its next cut point is the first to see it.
        mark->store(true);
        return run_entry_transaction(conn, OperationKind::Read, [&](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
          if (c.cut == Cut::BetweenStatements) {
            // The build's pieces look at the cut between them, as a sheet's rows do.
            for (int piece = 0; piece < 1'000'000 && !saw_cut; ++piece) saw_cut = work_cut();
            // The body returns a value even after it saw the cut, yet the caller must get an
            // error: the cut outweighs the body's own result.
            return ReadOutput<std::int64_t>{0, {}};
          }
          // Endless on purpose, so a result can come only from an interrupt, by the mark or by the
          // safety deadline where the case has one.
          auto n = query_int(conn, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                                   "SELECT count(*) FROM n");
          if (!n) return db_unavailable(n.error());
          return ReadOutput<std::int64_t>{*n, {}};
        });
      };
      ReadSpec spec("items/sheet", c.with_deadline);
      spec.caller_cut = mark;
      cut = co_await run_database_read<std::int64_t>(g, std::move(spec), std::move(body));
    });
    rt.run();
    ASSERT_TRUE(warm->ok());
    ASSERT_FALSE(cut->ok());
    EXPECT_EQ(cut->error().code, errc::DB_RUNTIME_UNAVAILABLE);
    EXPECT_EQ(cut->error().detail, std::string(READ_CALLER_LEFT));
    EXPECT_EQ(ran, c.cut != Cut::BeforeItStarts);
    EXPECT_EQ(saw_cut, c.cut == Cut::BetweenStatements);
    // Unlike a read past its deadline, a cut read returns its connection, and both kinds of permit
    // are back as well.
    EXPECT_EQ(gates.read_pool->size(), 1u);
    EXPECT_EQ(gates.read_gate->available(), READ_PERMITS);
    EXPECT_EQ(gates.long_read_gate->available(), 1u);
  }
}

TEST_F(ReadTasks, ReadWithoutDeadlineAndOrdinaryErrorsKeepTheConnection) {
  // With a timeout of zero, a deadline applied by mistake would fail the reads at once.
  gates.read_timeout = std::chrono::milliseconds(0);
  Runtime rt;
  std::optional<Result<ReadDone<std::int64_t>>> report, failing;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    report = co_await count_items(g, "reports/day", false);
    auto body = [](Connection&) -> Result<ReadOutput<std::int64_t>> {
      // An error of the body's own must reach the caller with its code unchanged, and it is no
      // reason to drop the connection.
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

// Bytes the pooled read connection's page cache holds.
int pooled_reader_cache_bytes(DatabaseGates& gates) {
  // Borrows the connection for the measurement, so no read may be running. An empty pool gives -1.
  auto conn = gates.read_pool->take();
  if (!conn) return -1;
  int used = 0, highest = 0;
  sqlite3_db_status(conn->raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  // The connection must go back, or the next case would open a new one whose cache holds nothing
  // from earlier reads.
  gates.read_pool->give_back(std::move(*conn));
  return used;
}

TEST_F(ReadTasks, LargeReadsHandBackTheirConnectionsCachedPages) {
  {
    auto writer = open_writer_connection(dir.path);
    ASSERT_TRUE(writer);
    // Each name is 600 characters, the hex form of 300 bytes, so 3000 rows make about 1.8 MB of
    // text.
    ASSERT_TRUE(writer->connection.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                        "INSERT INTO items (name) SELECT hex(randomblob(300)) FROM n"));
  }
  struct Case {
    bool with_deadline;
    bool large;
    bool pages_kept;
  };
  // The order matters, as the cases share one pooled connection: the first fills the cache, the
  // second empties it by having no deadline, the third fills it again and the fourth empties it by
  // being large.
  const Case cases[] = {{true, false, true}, {false, false, false}, {true, false, true}, {true, true, false}};
  for (const auto& c : cases) {
    Runtime rt;
    bool ok = false;
    rt.spawn([&, g = gates]() -> asio::awaitable<void> {
      auto body = [](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
        // The length of a text is counted from its characters, so the query has to load the whole
        // table into the page cache.
        auto n = query_int(conn, "SELECT sum(length(name)) FROM items");
        if (!n) return db_unavailable(n.error());
        return ReadOutput<std::int64_t>{*n, {}};
      };
      ReadSpec spec("items/all", c.with_deadline);
      spec.large = c.large;
      ok = (co_await run_database_read<std::int64_t>(g, std::move(spec), body)).ok();
    });
    rt.run();
    ASSERT_TRUE(ok);
    const int cached = pooled_reader_cache_bytes(gates);
    SCOPED_TRACE(::testing::Message() << "deadline " << c.with_deadline << ", large " << c.large << ": " << cached);
    // The table spans about 2 MB of pages; an emptied cache keeps its header.
    if (c.pages_kept) {
      // The two bounds lie far apart, 1 MB against 64 KiB, so the check does not depend on the
      // exact size of the pages or the cache's overhead.
      EXPECT_GT(cached, 1000 * 1000);
    } else {
      EXPECT_LT(cached, 64 * 1024);
    }
  }
}

// An ordinary read runs on the request's thread; a whole list's, one known
// to take long and one without deadline leave it to the request's other
// connections.
TEST_F(ReadTasks, ReadsThatMayRunLongLeaveTheRequestsThread) {
  const struct {
    const char* name;
    bool with_deadline;
    bool large;
    bool runs_long;
    // Whether the body is expected on a runtime thread. Only the case with a deadline and neither
    // flag stays there.
    bool here;
  } cases[] = {
      {"ordinary", true, false, false, true},
      {"a whole list", true, true, false, false},
      {"known to take long", true, false, true, false},
      {"without deadline", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    // Stays empty if the body never runs, so a refused read is not taken for one that ran
    // elsewhere.
    std::optional<bool> here;
    rt.spawn([&, g = gates]() -> asio::awaitable<void> {
      // A pooled connection at hand first.
      auto warm = [](Connection&) -> Result<ReadOutput<int>> { return ReadOutput<int>{1, {}}; };
      (void)co_await run_database_read<int>(g, ReadSpec("items/warm", true), warm);
      auto body = [&](Connection&) -> Result<ReadOutput<int>> {
        // True on whichever thread is running the io_context, so it does not matter if the
        // coroutine moved between runtime threads.
        here = rt.io.get_executor().running_in_this_thread();
        return ReadOutput<int>{1, {}};
      };
      ReadSpec spec("items/read", c.with_deadline);
      spec.large = c.large;
      spec.runs_long = c.runs_long;
      (void)co_await run_database_read<int>(g, std::move(spec), body);
    });
    rt.run();
    ASSERT_TRUE(here);
    EXPECT_EQ(*here, c.here);
  }
}

// Eight reads are started together from several runtime threads, and one thread must serve them
// all.
TEST_F(ReadTasks, ReadsWithoutDeadlineRunOnOneThread) {
  Runtime rt;
  std::mutex m;
  std::set<std::thread::id> threads;
  int done = 0;
  for (int i = 0; i < 8; ++i) {
    rt.spawn([&, g = gates]() -> asio::awaitable<void> {
      auto body = [&](Connection&) -> Result<ReadOutput<int>> {
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
        // Keeps the thread busy while other reads queue, so a second serving thread would have
        // time to take one and show up in the set.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ReadOutput<int>{1, {}};
      };
      ReadSpec spec("reports/read", false);
      if ((co_await run_database_read<int>(g, std::move(spec), body)).ok()) {
        std::lock_guard lock(m);
        ++done;
      }
    });
  }
  rt.run();
  EXPECT_EQ(done, 8);
  EXPECT_EQ(threads.size(), 1u);
}

// Terminals A and B share the store B1 and C belongs to B2. A writes, so B alone should hear of
// it: A is the origin and C is in another store.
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
    // Nothing has read the table yet, so this write has no operation to invalidate. The read that
    // follows ties items/list to items, and the second write then reports it.
    before_read = co_await insert_item(g, a, shirt);
    read = co_await count_items(g, "items/list");
    after_read = co_await insert_item(g, a, coat);
    auto body = [](Connection& conn) -> Result<WriteOutput<int>> {
      return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [](Connection& c) -> Result<WriteOutput<int>> {
        (void)execute(c, "INSERT INTO items (name) VALUES ('lost')");
        // The returned error makes the transaction roll back, so the row must neither count as a
        // change nor be published.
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
  // B holds one message, not two: the first write invalidated nothing and so sent nothing.
  EXPECT_EQ(queues["B"]->try_receive(), std::nullopt);
  EXPECT_EQ(queues["A"]->try_receive(), std::nullopt);
  EXPECT_EQ(queues["C"]->try_receive(), std::nullopt);
  // Two committed inserts raise the version to 2; the refused one leaves it alone.
  EXPECT_EQ(gates.invalidation->table_versions.at("items"), 2u);
}

// A write body that throws inside its transaction fails that write alone: its
// connection closes and rolls back with no hook left on the freed collector
// (the sanitizer build sees the use after free), and the next write and read
// go on.
TEST_F(ReadTasks, AWriteBodyThatThrowsInItsTransactionFailsOnlyThatWrite) {
  TerminalContext a{"B1", "laundry", "Main", "A"};
  Runtime rt;
  std::optional<Result<WriteDone<int>>> thrown, next;
  std::optional<Result<ReadDone<std::int64_t>>> read;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    // The body opens its transaction by hand and leaves it open when it throws, so no statement
    // here rolls it back.
    auto body = [](Connection& conn) -> Result<WriteOutput<int>> {
      (void)execute(conn, "BEGIN IMMEDIATE");
      (void)execute(conn, "INSERT INTO items (name) VALUES ('lost')");
      throw std::runtime_error("body failed");
    };
    // The exception must arrive as a failed result. If it escaped the await, the two steps below
    // would never run.
    thrown = co_await run_database_write<int>(g, std::move(body));
    std::string shirt = "shirt";
    next = co_await insert_item(g, a, shirt);
    read = co_await count_items(g, "items/list");
  });
  rt.run();
  EXPECT_FALSE(thrown->ok());
  ASSERT_TRUE(next->ok());
  ASSERT_TRUE(read->ok());
  // Only the shirt is counted: the row inserted before the throw was rolled back.
  EXPECT_EQ((*read)->value, 1);
  // The write permit has to come back even after an exception, or each later write would wait for
  // good.
  EXPECT_EQ(gates.write_gate->available(), 1u);
}

}  // namespace
}  // namespace velmora::db
