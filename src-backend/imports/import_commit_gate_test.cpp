/*
 * Checks both sides of the stop: a write that has not reached its commit is halted, and one
 * already committing is waited for up to the limit. The tests use their own gates, so the
 * process-wide one stays open for other tests.
 */
#include "imports/import_commit_gate.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "database/sqlite.hpp"

namespace velmora::imports {
namespace {

using std::chrono::milliseconds;

db::Connection memory_db() {
  auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  return std::move(*conn);
}

TEST(ImportCommitGate, AWriteNotYetCommittingIsInterruptedAndNeverCommits) {
  ImportCommitGate gate;
  auto conn = memory_db();
  // Held in an optional so that the test can end the run before its scope does.
  std::optional<ImportCommitRun> run(std::in_place, gate, conn.raw());
  // A statement that runs until something stops it.
  auto endless = std::async(std::launch::async, [&] {
    return conn.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  });
  auto stop = gate.stop(milliseconds(0));
  EXPECT_EQ(stop.halted, 1u);
  EXPECT_EQ(stop.committing, 0u);
  // The interrupt may reach the statement before it starts or while it runs.
  while (endless.wait_for(milliseconds(10)) != std::future_status::ready) sqlite3_interrupt(conn.raw());
  EXPECT_FALSE(endless.get());
  EXPECT_FALSE(run->begin_commit());
  run.reset();

  // The gate stays closed after the first run is gone: a run registered later is refused too.
  ImportCommitRun later(gate, conn.raw());
  EXPECT_FALSE(later.begin_commit());
}

TEST(ImportCommitGate, AWriteAlreadyCommittingIsWaitedForWithinTheLimit) {
  struct Case {
    const char* name;
    bool ends;
    ImportStopOutcome expected;
  };
  for (const Case& c : {Case{"ends while the stop waits", true, {0, 1, 0}},
                        Case{"still committing at the limit", false, {0, 0, 1}}}) {
    SCOPED_TRACE(c.name);
    ImportCommitGate gate;
    // No statement runs here, so the gate needs no connection to interrupt.
    std::optional<ImportCommitRun> run(std::in_place, gate, nullptr);
    ASSERT_TRUE(run->begin_commit());
    // The long limit is not meant to run out; the zero limit makes the stop report the commit as
    // still open at once.
    const auto limit = c.ends ? milliseconds(600000) : milliseconds(0);
    auto stop = std::async(std::launch::async, [&] { return gate.stop(limit); });
    if (c.ends) {
      while (!gate.stopped()) std::this_thread::yield();
      // stop() holds the mutex from setting the flag until it waits, and stopped() needs that
      // mutex, so this run was already counted as committing.
      run.reset();
    }
    auto out = stop.get();
    EXPECT_EQ(out.halted, c.expected.halted);
    EXPECT_EQ(out.ended, c.expected.ended);
    EXPECT_EQ(out.committing, c.expected.committing);
  }
}

}  // namespace
}  // namespace velmora::imports
