#include "database/wal_checkpoint.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "database/db_connection.hpp"
#include "database/db_tasks_test_support.hpp"

namespace velmora::db {
namespace {
using namespace task_testing;
using namespace std::chrono_literals;

using WalCheckpoints = Fixture;

// About 2 kB a row, 8 MB by default, in one transaction.
asio::awaitable<Result<WriteDone<int>>> write_burst(DatabaseGates g, int rows = 4000) {
  auto body = [rows](Connection& conn) -> Result<WriteOutput<int>> {
    return run_entry_transaction(conn, OperationKind::UnrecordedWrite, [rows](Connection& c) -> Result<WriteOutput<int>> {
      auto done = c.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                         std::to_string(rows) + ") INSERT INTO items (name) SELECT hex(randomblob(1000)) FROM n;");
      if (!done) return db_unavailable(done.error());
      return WriteOutput<int>{1, PublishOrigin{PublishScope::All, {}}};
    });
  };
  co_return co_await run_database_write<int>(g, std::move(body));
}

std::uintmax_t wal_size(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(dir / "pos.db-wal", ec);
  return ec ? 0 : size;
}

// The frames the WAL holds since its last restart: the last valid frame in
// the header of the WAL index (byte 16 of pos.db-shm).
std::uint32_t wal_frames(const std::filesystem::path& dir) {
  std::ifstream in(dir / "pos.db-shm", std::ios::binary);
  char head[20] = {};
  if (!in.read(head, sizeof head)) return 0;
  std::uint32_t frames = 0;
  std::memcpy(&frames, head + 16, sizeof frames);
  return frames;
}

TEST_F(WalCheckpoints, WalIsTruncatedOnceWritesPauseAndNoReaderIsInIt) {
  // A reader from before the burst keeps its frames in the WAL.
  auto reader = open_reader(dir.path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM items;").ok());

  std::vector<std::pair<std::string, Result<bool>>> attempts;
  Runtime rt;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    auto burst = co_await write_burst(g);
    EXPECT_TRUE(burst.ok());
    attempts.emplace_back("written a moment ago", co_await truncate_wal_when_idle(g, 1h));
    attempts.emplace_back("a reader in the WAL", co_await truncate_wal_when_idle(g, 0ms));
  });
  rt.run();
  const auto grown = wal_size(dir.path);
  EXPECT_GT(grown, 4'000'000u);
  for (const auto& [name, result] : attempts) {
    ASSERT_TRUE(result.ok()) << name;
    EXPECT_FALSE(*result) << name;
  }
  EXPECT_EQ(gates.write_gate->available(), 1u);

  // Idle and no reader: the checking loop empties the WAL file.
  ASSERT_TRUE(reader->exec("COMMIT;").ok());
  std::uintmax_t seen = grown;
  Runtime idle;
  idle.spawn([&, g = gates]() -> asio::awaitable<void> { co_await run_wal_idle_checkpoints(g, 20ms); });
  idle.spawn([&, g = gates]() -> asio::awaitable<void> {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < 1000 && seen > 0; ++i) {
      pause.expires_after(10ms);
      co_await pause.async_wait(asio::use_awaitable);
      seen = wal_size(dir.path);
    }
    auto closed = co_await close_database_access(g);  // ends the loop
    EXPECT_TRUE(closed.ok());
  });
  idle.run();
  EXPECT_EQ(seen, 0u);
  EXPECT_FALSE(gates.writes->wal_in_use.load());
}

// Waits on the loop, 1 ms at a time and at most 30 s, until `done` holds.
asio::awaitable<bool> wait_until(std::function<bool()> done) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (int i = 0; i < 30000 && !done(); ++i) {
    pause.expires_after(1ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return done();
}

// The item count as a read through the gates sees it, counted twice a few
// milliseconds apart in one transaction (-1 when the two differ).
asio::awaitable<Result<ReadDone<std::int64_t>>> slow_count(DatabaseGates g) {
  auto body = [](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
    return run_entry_transaction(conn, OperationKind::Read, [](Connection& c) -> Result<ReadOutput<std::int64_t>> {
      auto first = query_int(c, "SELECT count(*) FROM items");
      std::this_thread::sleep_for(3ms);
      auto again = query_int(c, "SELECT count(*) FROM items");
      if (!first || !again) return db_unavailable("count failed");
      return ReadOutput<std::int64_t>{*first == *again ? *first : -1, {"items"}};
    });
  };
  ReadSpec spec("items/list", true);
  co_return co_await run_database_read<std::int64_t>(g, std::move(spec), std::move(body));
}

bool all_permits_back(const DatabaseGates& g) {
  return g.read_gate->available() == READ_PERMITS && g.write_gate->available() == 1 &&
         g.long_read_gate->available() == 1 && g.read_gate->waiting() == 0;
}

// Two readers whose reads always overlap, and bursts of writes past the
// restart size: the WAL is restarted while the reads go on (the next write
// starts it afresh), no read sees part of a burst or fails, and every burst
// is there afterwards.
TEST_F(WalCheckpoints, WalIsRestartedWhileOverlappingReadsGoOn) {
  gates.wal_restart_bytes = 4u << 20;
  gates.read_pause_limit = 2s;  // the reads here end in milliseconds, however loaded the machine
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  std::atomic<std::int64_t> last_count{0};
  auto reader = [&](DatabaseGates g, std::chrono::milliseconds offset) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer start(executor, offset);
    co_await start.async_wait(asio::use_awaitable);
    while (!stop.load()) {
      co_await asio::post(executor, asio::use_awaitable);  // a read may end without leaving the loop's thread
      auto seen = co_await slow_count(g);
      // Whole bursts only (and at the end the one row after them).
      if (!seen.ok() || seen->value < 0 || (seen->value % 4000 != 0 && seen->value != 8001)) ++wrong;
      if (seen.ok()) last_count.store(seen->value);
      ++reads;
    }
  };
  bool restarted = false;
  std::uint32_t frames_after = 0;
  int reads_at_restart = 0;
  Runtime rt;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> { co_await reader(g, 0ms); });
  rt.spawn([&, g = gates]() -> asio::awaitable<void> { co_await reader(g, 2ms); });
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      auto burst = co_await write_burst(g);
      EXPECT_TRUE(burst.ok());
    }
    restarted = co_await wait_until([&] { return !g.writes->restart_running.load(); });
    reads_at_restart = reads.load();
    auto one_row = co_await write_burst(g, 1);
    EXPECT_TRUE(one_row.ok());
    frames_after = wal_frames(dir.path);
    const bool read_on = co_await wait_until([&] { return reads.load() > reads_at_restart + 2; });
    EXPECT_TRUE(read_on);
    stop.store(true);
    const bool ended = co_await wait_until([&] { return !g.writes->restart_running.load(); });
    EXPECT_TRUE(ended);
  });
  rt.run();
  EXPECT_TRUE(restarted);
  EXPECT_GT(reads_at_restart, 2);
  EXPECT_GT(frames_after, 0u);
  EXPECT_LT(frames_after, 20u);  // the one row's, from the WAL's beginning
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(last_count.load(), 8001);
  EXPECT_TRUE(all_permits_back(gates));
}

// A read through the gates that outlasts the pause: the restart gives up,
// the read it held back runs, and the WAL stays until a later restart finds
// the reads ended. A reader outside the gates keeps the WAL the same way.
// The commit after the restart cuts the file back to the journal size limit.
TEST_F(WalCheckpoints, RestartGivesUpWhileAReadGoesOnPastThePause) {
  gates.wal_restart_bytes = 0;  // restarts asked here only
  Rendezvous rv;
  bool release_read = false;
  auto held_read = [&](Connection&) -> Result<ReadOutput<int>> {
    std::unique_lock lock(rv.m);
    ++rv.reads_inside;
    rv.cv.notify_all();
    rv.wait(lock, [&] { return release_read; });
    --rv.reads_inside;
    return ReadOutput<int>{1, {}};
  };
  std::vector<std::pair<std::string, Result<bool>>> restarts;
  std::uintmax_t kept = 0;
  std::uint32_t frames_left = 0;
  std::uintmax_t before_cut = 0;
  std::uintmax_t after_cut = 0;
  Runtime rt;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    auto burst = co_await write_burst(g);
    EXPECT_TRUE(burst.ok());
    auto executor = co_await asio::this_coro::executor;
    std::atomic<bool> held_done{false};
    asio::co_spawn(executor, [&, g]() -> asio::awaitable<void> {
      ReadSpec spec("items/list", true);
      auto read = co_await run_database_read<int>(g, std::move(spec), held_read);
      EXPECT_TRUE(read.ok());
      held_done = true;
    }, asio::detached);
    bool ok = co_await wait_until([&] {
      std::lock_guard lock(rv.m);
      return rv.reads_inside == 1;
    });
    EXPECT_TRUE(ok);
    std::optional<Result<bool>> gave_up;
    std::atomic<int> answered{0};
    asio::co_spawn(executor, [&, g]() -> asio::awaitable<void> {
      gave_up = co_await restart_wal_under_reads(g);
      ++answered;
    }, asio::detached);
    ok = co_await wait_until([&] { return g.read_gate->waiting() == 1; });  // new reads held back
    EXPECT_TRUE(ok);
    std::optional<Result<ReadDone<std::int64_t>>> late_read;
    asio::co_spawn(executor, [&, g]() -> asio::awaitable<void> {
      late_read = co_await slow_count(g);
      ++answered;
    }, asio::detached);
    ok = co_await wait_until([&] { return answered.load() == 2; });
    EXPECT_TRUE(ok);
    if (gave_up) restarts.emplace_back("a read past the pause", std::move(*gave_up));
    EXPECT_TRUE(late_read && late_read->ok() && (*late_read)->value == 4000);
    EXPECT_FALSE(held_done.load());
    kept = wal_size(dir.path);
    {
      std::lock_guard lock(rv.m);
      release_read = true;
      rv.cv.notify_all();
    }
    ok = co_await wait_until([&] { return held_done.load(); });
    EXPECT_TRUE(ok);

    // A reader outside the gates from before a burst keeps that burst in the WAL.
    auto outside = open_reader(dir.path);
    EXPECT_TRUE(outside.ok() && outside->exec("BEGIN; SELECT count(*) FROM items;").ok());
    burst = co_await write_burst(g);
    EXPECT_TRUE(burst.ok());
    restarts.emplace_back("a reader outside the gates", co_await restart_wal_under_reads(g));
    if (outside.ok()) {
      EXPECT_TRUE(outside->exec("COMMIT;").ok());
    }
    auto done = co_await restart_wal_under_reads(g);
    EXPECT_TRUE(done.ok() && *done);
    before_cut = wal_size(dir.path);
    auto small = co_await write_burst(g, 1);
    EXPECT_TRUE(small.ok());
    frames_left = wal_frames(dir.path);
    after_cut = wal_size(dir.path);
  });
  rt.run();
  ASSERT_EQ(restarts.size(), 2u);
  for (const auto& [name, result] : restarts) {
    ASSERT_TRUE(result.ok()) << name;
    EXPECT_FALSE(*result) << name;
  }
  EXPECT_GT(kept, 4'000'000u);
  EXPECT_GT(frames_left, 0u);
  EXPECT_LT(frames_left, 20u);
  EXPECT_GT(before_cut, 16'000'000u);
  EXPECT_LE(after_cut, 8u << 20);
  EXPECT_TRUE(all_permits_back(gates));
}

}  // namespace
}  // namespace velmora::db
