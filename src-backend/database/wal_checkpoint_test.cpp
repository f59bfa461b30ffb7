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

// Whether every frame in the WAL has been copied into the database: the WAL
// index's last valid frame (byte 16 of pos.db-shm) against the checkpoint's
// frames copied (byte 96, after the header's two copies).
bool wal_copied(const std::filesystem::path& dir) {
  std::ifstream in(dir / "pos.db-shm", std::ios::binary);
  char head[100] = {};
  if (!in.read(head, sizeof head)) return false;
  std::uint32_t frames = 0;
  std::uint32_t copied = 0;
  std::memcpy(&frames, head + 16, sizeof frames);
  std::memcpy(&copied, head + 96, sizeof copied);
  return copied == frames;
}

// A linked pos.db's WAL lies beside the file the link leads to, where the
// checkpoints and the clean stop look for it.
TEST(WalFileBytes, BesideALinkedFilesTarget) {
  testing::TempDir root;
  const auto data = root.path / "data";
  const auto disk = root.path / "disk";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(disk);
  std::filesystem::create_symlink(disk / "pos.db", data / "pos.db");
  ASSERT_TRUE(write_db_crypto_source(data, {"B1", "ab"}).ok());
  auto handle = open_writer_connection(data);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(handle->connection.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);").ok());
  DatabaseGates linked;
  linked.data_dir = data;
  EXPECT_GT(wal_file_bytes(linked), 0u);
  EXPECT_EQ(wal_file_bytes(linked), wal_size(disk));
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

// A reader that began after the last write is still in the WAL when the
// idle pass's checkpoint has copied it: the pass tries again a moment later
// and empties the WAL once that reader has ended, not a whole period later.
TEST_F(WalCheckpoints, IdlePassTriesAgainOnceAReaderLeavesTheWal) {
  bool copied_before = true;
  std::uintmax_t after_pass = 1;
  Runtime rt;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    auto burst = co_await write_burst(g);
    EXPECT_TRUE(burst.ok());
    auto row = co_await write_burst(g, 1);  // starts the copied WAL afresh
    EXPECT_TRUE(row.ok());
  });
  rt.run();
  copied_before = wal_copied(dir.path);
  auto reader = open_reader(dir.path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM items;").ok());
  // Ends its read a little after the pass's first checkpoint copied the WAL.
  std::thread ender([&] {
    for (int i = 0; i < 30000 && !wal_copied(dir.path); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(reader->exec("COMMIT;").ok());
  });
  Runtime pass;
  pass.spawn([&, g = gates]() -> asio::awaitable<void> {
    const bool going_on = co_await wal_idle_checkpoint_pass(g, 0ms);
    EXPECT_TRUE(going_on);
    after_pass = wal_size(dir.path);
  });
  pass.run();
  ender.join();
  EXPECT_FALSE(copied_before);
  EXPECT_EQ(after_pass, 0u);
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

// A restart with no write after it marks the WAL unused but leaves its file
// at its full size: once writes pause, the idle truncation cuts it, even
// while a reader outside the gates that began after the restart goes on,
// and then finds nothing more to do.
TEST_F(WalCheckpoints, IdleTruncationCutsAWalLeftLargeByARestart) {
  gates.wal_restart_bytes = 0;  // restarts asked here only
  std::uintmax_t after_restart = 0;
  std::optional<Result<bool>> restarted, cut, again;
  std::uintmax_t after_cut = 1;
  Runtime rt;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      auto burst = co_await write_burst(g);
      EXPECT_TRUE(burst.ok());
    }
    restarted = co_await restart_wal_under_reads(g);
    after_restart = wal_size(dir.path);
    auto reader = open_reader(dir.path);
    EXPECT_TRUE(reader.ok() && reader->exec("BEGIN; SELECT count(*) FROM items;").ok());
    cut = co_await truncate_wal_when_idle(g, 0ms);
    after_cut = wal_size(dir.path);
    if (reader.ok()) {
      EXPECT_TRUE(reader->exec("COMMIT;").ok());
    }
    again = co_await truncate_wal_when_idle(g, 0ms);
  });
  rt.run();
  ASSERT_TRUE(restarted && restarted->ok() && **restarted);
  EXPECT_FALSE(gates.writes->wal_in_use.load());
  EXPECT_GT(after_restart, 16'000'000u);
  ASSERT_TRUE(cut && cut->ok());
  EXPECT_TRUE(**cut);
  EXPECT_EQ(after_cut, 0u);
  ASSERT_TRUE(again && again->ok());
  EXPECT_FALSE(**again);
  EXPECT_TRUE(all_permits_back(gates));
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

// The pause a try may hold new reads back: the short one near the restart
// size, longer with the WAL's growth past it or with tries in a row that
// missed the reads' end, never past the cap nor below the short pause.
TEST(RestartReadPause, GrowsWithTheWalAndMissedTriesUpToTheCap) {
  constexpr std::uint64_t MiB = 1u << 20;
  struct Case {
    const char* name;
    std::uint64_t wal_bytes;
    std::uint64_t restart_bytes;
    int missed;
    std::chrono::milliseconds short_pause;
    std::chrono::milliseconds expected;
  };
  const std::chrono::milliseconds cap = 1000ms;
  const Case cases[] = {
      {"at its size", 32 * MiB, 32 * MiB, 0, 20ms, 20ms},
      {"below its size", 1 * MiB, 32 * MiB, 0, 20ms, 20ms},
      {"just under twice its size", 64 * MiB - 1, 32 * MiB, 0, 20ms, 20ms},
      {"twice its size", 64 * MiB, 32 * MiB, 0, 20ms, 40ms},
      {"ten times its size", 320 * MiB, 32 * MiB, 0, 20ms, 200ms},
      {"far past its size", 3500 * MiB, 32 * MiB, 0, 20ms, cap},
      {"largest file, tiny size", UINT64_MAX, 1, 0, 20ms, cap},
      {"one missed try", 32 * MiB, 32 * MiB, 1, 20ms, 40ms},
      {"three missed tries", 32 * MiB, 32 * MiB, 3, 20ms, 160ms},
      {"missed tries past the cap", 32 * MiB, 32 * MiB, 6, 20ms, cap},
      {"missed tries beyond any shift", 32 * MiB, 32 * MiB, 1'000'000, 20ms, cap},
      {"size longer than the misses", 160 * MiB, 32 * MiB, 2, 20ms, 100ms},
      {"misses longer than the size", 64 * MiB, 32 * MiB, 3, 20ms, 160ms},
      {"no restart size: misses only", 1024 * MiB, 0, 0, 20ms, 20ms},
      {"no restart size, missed tries", 1024 * MiB, 0, 2, 20ms, 80ms},
      {"short pause above the cap stays", 32 * MiB, 32 * MiB, 4, 2000ms, 2000ms},
      {"short pause above the cap, far past", 3500 * MiB, 32 * MiB, 0, 2000ms, 2000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restart_read_pause(c.wal_bytes, c.restart_bytes, c.missed, c.short_pause, cap).count(),
              c.expected.count())
        << c.name;
  }
}

// Reads through the gates that always overlap: each lasts at least `hold`
// and ends once a later one has started, or, while new reads are held back,
// only `hold` after the restart's try that holds them began: a pause shorter
// than `hold` never sees them end. Each counts the items twice in one
// transaction (-1 when the two differ).
struct OverlappingReads {
  std::chrono::milliseconds hold;
  std::atomic<int> started{0};
  std::atomic<bool> stop{false};
};

asio::awaitable<Result<ReadDone<std::int64_t>>> overlapping_read(DatabaseGates g, OverlappingReads& shared) {
  auto gate = g.read_gate;
  auto writes = g.writes;
  auto body = [gate, writes, &shared](Connection& conn) -> Result<ReadOutput<std::int64_t>> {
    return run_entry_transaction(conn, OperationKind::Read, [&](Connection& c) -> Result<ReadOutput<std::int64_t>> {
      const int mine = ++shared.started;
      auto first = query_int(c, "SELECT count(*) FROM items");
      const auto begun = std::chrono::steady_clock::now();
      bool held = false;
      auto held_back = begun;
      int held_by = -1;  // the try holding new reads back, by the count of tries missed before it
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (held ? now - held_back >= shared.hold
                      : now - begun >= shared.hold && shared.started.load() > mine) {
          break;
        }
        if (shared.stop.load() || now - begun > 30s) break;
        std::this_thread::sleep_for(1ms);
        const int missed = writes->restart_pauses_missed.load();
        if (gate->waiting() == 0) {
          held = false;
        } else if (!held || held_by != missed) {
          held = true;
          held_back = std::chrono::steady_clock::now();
          held_by = missed;
        }
      }
      auto again = query_int(c, "SELECT count(*) FROM items");
      if (!first || !again) return db_unavailable("count failed");
      return ReadOutput<std::int64_t>{*first == *again ? *first : -1, {"items"}};
    });
  };
  ReadSpec spec("items/list", true);
  co_return co_await run_database_read<std::int64_t>(g, std::move(spec), std::move(body));
}

// Reads that keep overlapping and each outlast the short pause: with the
// pause kept short every try misses their end; with the pause let grow the
// restart started after a write succeeds, the next write starts the WAL from
// its beginning, and the short pause holds again.
TEST_F(WalCheckpoints, RestartSucceedsWhileReadsOutlastTheShortPause) {
  OverlappingReads shared{30ms};
  gates.wal_restart_bytes = 0;  // no restart while the bursts are written
  gates.read_pause_limit = 5ms;
  gates.read_pause_cap = 5s;  // far above `hold`, however loaded the machine
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  auto reader = [&](DatabaseGates g, std::chrono::milliseconds offset) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer start(executor, offset);
    co_await start.async_wait(asio::use_awaitable);
    while (!shared.stop.load()) {
      co_await asio::post(executor, asio::use_awaitable);
      auto seen = co_await overlapping_read(g, shared);
      // Whole bursts, then single rows.
      if (!seen.ok() || seen->value < 0 || (seen->value < 8000 ? seen->value % 4000 != 0 : seen->value > 8100)) ++wrong;
      ++reads;
    }
  };
  std::optional<Result<bool>> kept_short;
  int missed_kept_short = 0;
  bool restarted = false;
  int missed_after = -1;
  std::uint32_t frames_after = 0;
  Runtime rt;
  rt.spawn([&, g = gates]() -> asio::awaitable<void> { co_await reader(g, 0ms); });
  rt.spawn([&, g = gates]() -> asio::awaitable<void> { co_await reader(g, 5ms); });
  rt.spawn([&, g = gates]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      auto burst = co_await write_burst(g);
      EXPECT_TRUE(burst.ok());
    }
    bool ok = co_await wait_until([&] { return reads.load() > 4; });
    EXPECT_TRUE(ok);

    auto fixed = g;
    fixed.read_pause_cap = fixed.read_pause_limit;
    kept_short = co_await restart_wal_under_reads(fixed);
    missed_kept_short = g.writes->restart_pauses_missed.load();
    g.writes->restart_pauses_missed.store(0);

    // Well past its size now: the restart starts after the next write.
    auto sized = g;
    sized.wal_restart_bytes = 4u << 20;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int round = 0; round < 20 && !restarted; ++round) {
      auto row = co_await write_burst(sized, 1);
      EXPECT_TRUE(row.ok());
      ok = co_await wait_until([&] { return !g.writes->restart_running.load(); });
      EXPECT_TRUE(ok);
      restarted = g.writes->wal_bytes.load() == 0;
      pause.expires_after(150ms);  // past the wait after a restart that did not empty the WAL
      if (!restarted) co_await pause.async_wait(asio::use_awaitable);
    }
    missed_after = g.writes->restart_pauses_missed.load();
    auto one_row = co_await write_burst(g, 1);
    EXPECT_TRUE(one_row.ok());
    frames_after = wal_frames(dir.path);
    shared.stop.store(true);
  });
  rt.run();
  ASSERT_TRUE(kept_short.has_value());
  ASSERT_TRUE(kept_short->ok());
  EXPECT_FALSE(**kept_short);
  EXPECT_EQ(missed_kept_short, 5);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(missed_after, 0);
  EXPECT_GT(frames_after, 0u);
  EXPECT_LT(frames_after, 20u);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(all_permits_back(gates));
}

// Reads that keep overlapping and outlast every pause, so a restart runs all
// its tries, and a report asked for while a try holds new reads back: with
// the long-read permit held its while, the report runs once the try it
// waited behind gives up, before the next; within that while, after the
// whole run.
TEST_F(WalCheckpoints, AReportWaitsBehindRestartTriesOnlyUntilTheHoldEnds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds hold;
    bool after_the_run;
  };
  const Case cases[] = {
      {"held its while", 0ms, false},
      {"within its while", 1h, true},
  };
  OverlappingReads shared{400ms};
  gates.wal_restart_bytes = 0;  // restarts asked here only
  gates.read_pause_limit = 100ms;
  gates.read_pause_cap = 100ms;  // far below `hold`: every try misses
  auto reader = [&](DatabaseGates g, std::chrono::milliseconds offset) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer start(executor, offset);
    co_await start.async_wait(asio::use_awaitable);
    while (!shared.stop.load()) {
      co_await asio::post(executor, asio::use_awaitable);
      auto seen = co_await overlapping_read(g, shared);
      EXPECT_TRUE(seen.ok());
    }
  };
  for (const auto& c : cases) {
    gates.restart_long_read_hold = c.hold;
    gates.writes->restart_pauses_missed.store(0);
    shared.stop.store(false);
    std::optional<Result<bool>> restart;
    std::optional<Result<ReadDone<int>>> report;
    int missed_at_ask = -1;
    std::atomic<int> missed_at_report{-1};
    int missed_at_end = -1;
    Runtime rt;
    rt.spawn([&, g = gates]() -> asio::awaitable<void> { co_await reader(g, 0ms); });
    rt.spawn([&, g = gates]() -> asio::awaitable<void> { co_await reader(g, 5ms); });
    rt.spawn([&, g = gates]() -> asio::awaitable<void> {
      auto burst = co_await write_burst(g);
      EXPECT_TRUE(burst.ok());
      const int started = shared.started.load();
      bool ok = co_await wait_until([&] { return shared.started.load() > started + 4; });
      EXPECT_TRUE(ok);
      auto executor = co_await asio::this_coro::executor;
      std::atomic<int> answered{0};
      asio::co_spawn(executor, [&, g]() -> asio::awaitable<void> {
        restart = co_await restart_wal_under_reads(g);
        ++answered;
      }, asio::detached);
      ok = co_await wait_until([&] { return g.read_gate->waiting() > 0; });  // a try holds new reads back
      EXPECT_TRUE(ok);
      missed_at_ask = g.writes->restart_pauses_missed.load();
      asio::co_spawn(executor, [&, g]() -> asio::awaitable<void> {
        ReadSpec spec("reports/read", false);
        auto writes = g.writes;
        auto body = [&missed_at_report, writes](Connection&) -> Result<ReadOutput<int>> {
          missed_at_report = writes->restart_pauses_missed.load();
          return ReadOutput<int>{1, {}};
        };
        report = co_await run_database_read<int>(g, std::move(spec), std::move(body));
        ++answered;
      }, asio::detached);
      ok = co_await wait_until([&] { return answered.load() == 2; });
      EXPECT_TRUE(ok);
      missed_at_end = g.writes->restart_pauses_missed.load();
      shared.stop.store(true);
    });
    rt.run();
    ASSERT_TRUE(report && report->ok()) << c.name;
    ASSERT_GE(missed_at_ask, 0) << c.name;
    ASSERT_LE(missed_at_ask, 3) << c.name;  // asked for before the last try
    if (c.after_the_run) {
      EXPECT_EQ(missed_at_report.load(), 5) << c.name;
    } else {
      EXPECT_LE(missed_at_report.load(), missed_at_ask + 1) << c.name;
    }
    ASSERT_TRUE(restart && restart->ok()) << c.name;
    EXPECT_FALSE(**restart) << c.name;
    EXPECT_EQ(missed_at_end, 5) << c.name;
    EXPECT_TRUE(all_permits_back(gates)) << c.name;
  }
}

}  // namespace
}  // namespace velmora::db
