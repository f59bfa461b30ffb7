#include "database/wal_checkpoint.hpp"

#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/log.hpp"
#include "base/task_boundary.hpp"
#include "database/db_connection.hpp"
#include "database/db_gates_blocking.hpp"
#include "database/file_refusal.hpp"

namespace velmora::db {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "velmora_pos_database::wal";

Clock::time_point last_write(const WriteActivity& writes) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(writes.last_write_ns.load(std::memory_order_relaxed))));
}

bool idle_for(const WriteActivity& writes, std::chrono::milliseconds idle) {
  return Clock::now() - last_write(writes) >= idle;
}

// Frames written since the last truncation, or a file left past the writer's
// limit: a restart marks the WAL unused without cutting the file, which
// waits for the next commit.
bool wal_to_give_back(const DatabaseGates& gates) {
  return gates.writes->wal_in_use.load(std::memory_order_relaxed) || wal_file_bytes(gates) > WAL_SIZE_LIMIT_BYTES;
}

constexpr auto kRestartRetry = std::chrono::milliseconds(100);
constexpr int kRestartTries = 5;
constexpr auto kIdleRetry = std::chrono::milliseconds(100);
constexpr int kIdleTries = 5;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The checkpoint with the busy handler waiting `busy_ms` at most (none by
// default): a reader still in the WAL makes it answer SQLITE_BUSY then
// instead of holding the write permit.
Result<bool> checkpoint_on(Connection& conn, int mode, int busy_ms = 0) {
  sqlite3_busy_timeout(conn.raw(), busy_ms);
  const int rc = sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, mode, nullptr, nullptr);
  sqlite3_busy_timeout(conn.raw(), BUSY_TIMEOUT_MS);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
  if (rc != SQLITE_OK) {
    const std::string failure = conn.last_error();
    if (auto damage = damage_met(conn, failure)) return std::move(*damage);
    return db_unavailable("wal checkpoint: " + failure);
  }
  return true;
}

// The pooled write connection back after a checkpoint, unless it met a
// page failing its check.
void give_back_writer(const DatabaseGates& gates, Connection conn) {
  if (!met_file_fault(conn)) gates.write_pool->give_back(std::move(conn));
}

// A failed checkpoint's line; damage is named by its own (DamagedPageLog).
void log_checkpoint_failure(const AppError& error) {
  if (!error.logged_where_met) logging::warn(kTarget, "wal checkpoint failed", {{"error", app_error_display(error)}});
}

Result<bool> truncate_on(Connection& conn) { return checkpoint_on(conn, SQLITE_CHECKPOINT_TRUNCATE); }

// The permits a restart holds: the long-read one across tries, for a while
// (restart_wal_under_reads), the others for one try, given back reads first.
struct RestartPermits {
  SemaphorePermit long_read;
  SemaphorePermit write;
  SemaphorePermit reads;
  void end_try() {
    reads.release();
    write.release();
  }
};

// A checkpoint of `mode` on the pooled write connection, on the write lane,
// holding `permits` until it ends; after RESTART the try's permits are given
// back and, done, the WAL is marked as starting afresh with the next write.
asio::awaitable<Result<bool>> checkpoint_on_writer(const DatabaseGates& gates, int mode,
                                                   std::shared_ptr<RestartPermits> permits) {
  auto task = [gates, mode, permits]() -> Result<bool> {
    const bool restart = mode == SQLITE_CHECKPOINT_RESTART;
    auto pooled = gates.write_pool->take();
    if (!pooled) return false;  // no writer open: the next one starts the WAL afresh
    auto done = checkpoint_on(*pooled, mode);
    give_back_writer(gates, std::move(*pooled));
    if (restart && done.ok() && *done) {
      gates.writes->wal_in_use.store(false, std::memory_order_relaxed);
      gates.writes->wal_bytes.store(0, std::memory_order_relaxed);
      gates.writes->restart_pauses_missed.store(0, std::memory_order_relaxed);
    }
    if (restart) permits->end_try();
    return done;
  };
  auto& lane = gates.write_lane ? *gates.write_lane : *gates.blocking;
  co_return co_await run_blocking<bool>(lane, std::move(task), "wal checkpoint task failed: ");
}

// Clears the running mark however the restart ends.
struct RestartRunning {
  std::shared_ptr<WriteActivity> writes;
  bool restarted = false;
  ~RestartRunning() {
    if (!restarted) writes->restart_failed_ns.store(now_ns(), std::memory_order_relaxed);
    writes->restart_running.store(false, std::memory_order_relaxed);
  }
};

}  // namespace

std::uint64_t wal_file_bytes(const DatabaseGates& gates) {
  // Beside the file SQLite opened, a linked `pos.db`'s target. Asked after
  // every write: the whole resolution only when `pos.db` is a link (links
  // in the folder's own path lead to the same WAL by its name beside it).
  struct stat info {};
  const auto named = gates.data_dir / DATABASE_FILE_NAME;
  const bool linked = ::lstat(named.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  const std::filesystem::path file = linked ? database_side_file(gates.data_dir, "-wal") : std::filesystem::path(named.string() + "-wal");
  return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

Result<bool> truncate_wal_at_stop(Connection& conn, std::chrono::milliseconds wait) {
  const auto busy_ms = std::clamp<std::int64_t>(wait.count(), 0, std::numeric_limits<int>::max());
  return checkpoint_on(conn, SQLITE_CHECKPOINT_TRUNCATE, static_cast<int>(busy_ms));
}

std::chrono::milliseconds wal_idle_from_environment() {
  return std::chrono::milliseconds(whole_setting_or(kWalIdle, static_cast<std::uint64_t>(kDefaultWalIdle.count())));
}

asio::awaitable<Result<bool>> truncate_wal_when_idle(DatabaseGates gates, std::chrono::milliseconds idle) {
  if (!idle_for(*gates.writes, idle) || !wal_to_give_back(gates)) co_return false;
  if (!gates.write_gate->try_acquire(1)) co_return false;  // writes go on
  auto held = std::make_shared<SemaphorePermit>(gates.write_gate, 1);
  auto task = [gates, idle, held]() -> Result<bool> {
    // A write may have ended between the look above and the permit.
    if (!idle_for(*gates.writes, idle) || !wal_to_give_back(gates)) return false;
    auto pooled = gates.write_pool->take();
    if (!pooled) return false;  // no writer open: the next one starts the WAL afresh
    auto done = truncate_on(*pooled);
    give_back_writer(gates, std::move(*pooled));
    if (done.ok() && *done) gates.writes->wal_in_use.store(false, std::memory_order_relaxed);
    held->release();
    return done;
  };
  co_return co_await run_blocking<bool>(*gates.blocking, std::move(task), "wal checkpoint task failed: ");
}

asio::awaitable<bool> wal_idle_checkpoint_pass(DatabaseGates gates, std::chrono::milliseconds idle) {
  asio::steady_timer retry(co_await asio::this_coro::executor);
  for (int tries = 1; !gates.write_gate->closed(); ++tries) {
    auto done = co_await truncate_wal_when_idle(gates, idle);
    if (!done) log_checkpoint_failure(done.error());
    if (!done || *done || tries == kIdleTries || !idle_for(*gates.writes, idle) || !wal_to_give_back(gates)) break;
    // A reader was in the WAL or the write permit was taken: once a
    // checkpoint has copied every frame, new reads leave the WAL alone and
    // the ones that were in it end in moments.
    retry.expires_after(kIdleRetry);
    boost::system::error_code ec;
    co_await retry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  co_return !gates.write_gate->closed();
}

asio::awaitable<void> run_wal_idle_checkpoints(DatabaseGates gates, std::chrono::milliseconds idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!gates.write_gate->closed()) {
    timer.expires_after(wal_idle_pause(gates, idle));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !co_await wal_idle_checkpoint_pass(gates, idle)) co_return;
  }
}

std::chrono::milliseconds wal_idle_pause(const DatabaseGates& gates, std::chrono::milliseconds idle) {
  const auto left = last_write(*gates.writes) + idle - Clock::now();
  if (left <= Clock::duration::zero()) return idle;
  // Rounded up: woken early, the check would find the writes not yet idle.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void note_wal_size(const DatabaseGates& gates) {
  gates.writes->wal_bytes.store(wal_file_bytes(gates), std::memory_order_relaxed);
}

std::chrono::milliseconds restart_read_pause(std::uint64_t wal_bytes, std::uint64_t restart_bytes,
                                             int pauses_missed, std::chrono::milliseconds short_pause,
                                             std::chrono::milliseconds cap) {
  const std::int64_t base = std::max<std::int64_t>(short_pause.count(), 1);
  const std::int64_t top = std::max<std::int64_t>(cap.count(), short_pause.count());
  // Past the cap at base * 2^k once 2^k exceeds top, so k stays below 63.
  std::int64_t factor = 1;
  for (int i = 0; i < pauses_missed && factor <= top; ++i) factor *= 2;
  if (restart_bytes > 0) factor = std::max<std::int64_t>(factor, std::min<std::uint64_t>(wal_bytes / restart_bytes, top));
  if (factor > top / base) return std::chrono::milliseconds(top);
  return std::chrono::milliseconds(std::max(short_pause.count(), base * factor));
}

namespace {

// One try, holding the long-read permit: the write permit, the copy, the
// pause and the RESTART checkpoint. It does not truncate the file: that
// took 15-55 ms in the pause under load; the next commit cuts it down to
// `journal_size_limit` instead.
asio::awaitable<Result<bool>> try_restart(const DatabaseGates& gates, std::shared_ptr<RestartPermits> permits) {
  auto write = co_await acquire_write_permit(gates);
  if (!write) co_return false;  // closed
  permits->write = std::move(*write);
  // What the readers allow is copied while they go on, so that little is
  // left for the pause.
  auto copied = co_await checkpoint_on_writer(gates, SQLITE_CHECKPOINT_PASSIVE, permits);
  if (!copied || !*copied) {
    permits->end_try();
    co_return copied;
  }
  auto& writes = *gates.writes;
  const auto pause =
      restart_read_pause(writes.wal_bytes.load(std::memory_order_relaxed), gates.wal_restart_bytes,
                         writes.restart_pauses_missed.load(std::memory_order_relaxed), gates.read_pause_limit,
                         gates.read_pause_cap);
  const bool drained = co_await gates.read_gate->async_acquire_for(READ_PERMITS, pause, asio::use_awaitable);
  if (!drained) {
    writes.restart_pauses_missed.fetch_add(1, std::memory_order_relaxed);
    permits->end_try();
    co_return false;
  }
  permits->reads = SemaphorePermit(gates.read_gate, READ_PERMITS);
  co_return co_await checkpoint_on_writer(gates, SQLITE_CHECKPOINT_RESTART, std::move(permits));
}

}  // namespace

asio::awaitable<Result<bool>> restart_wal_under_reads(DatabaseGates gates) {
  auto permits = std::make_shared<RestartPermits>();
  Clock::time_point held_since;
  // Between tries, held back no longer, the reads and writes that waited go
  // on, and a report once the long-read permit has been held its while.
  asio::steady_timer gap(co_await asio::this_coro::executor);
  for (int tries = 1;; ++tries) {
    if (permits->long_read.count() == 0) {
      auto long_read = co_await acquire_long_read_permit(gates);
      if (!long_read) co_return false;  // closed
      permits->long_read = std::move(*long_read);
      held_since = Clock::now();
    }
    auto done = co_await try_restart(gates, permits);
    if (!done || *done || tries == kRestartTries || gates.write_gate->closed()) co_return done;
    if (Clock::now() - held_since >= gates.restart_long_read_hold && gates.long_read_gate->waiting() > 0) {
      permits->long_read.release();  // the next try waits for that report to end
    }
    gap.expires_after(gates.read_pause_limit);
    co_await gap.async_wait(asio::use_awaitable);
  }
}

namespace {

bool restart_due(const DatabaseGates& gates) {
  return gates.wal_restart_bytes > 0 &&
         gates.writes->wal_bytes.load(std::memory_order_relaxed) >= gates.wal_restart_bytes;
}

}  // namespace

void start_wal_restart_when_due(const DatabaseGates& gates) {
  auto& writes = *gates.writes;
  if (!restart_due(gates)) return;
  const auto failed = std::chrono::nanoseconds(writes.restart_failed_ns.load(std::memory_order_relaxed));
  if (std::chrono::nanoseconds(now_ns()) - failed < kRestartRetry) return;
  if (writes.restart_running.exchange(true)) return;
  auto& lane = gates.write_lane ? *gates.write_lane : *gates.blocking;
  auto restart = [](DatabaseGates g) -> asio::awaitable<void> {
    RestartRunning running{g.writes};
    // Again when a write that ended meanwhile found this restart on its way.
    do {
      auto done = co_await restart_wal_under_reads(g);
      if (!done) log_checkpoint_failure(done.error());
      running.restarted = done.ok() && *done;
    } while (running.restarted && restart_due(g));
  };
  asio::co_spawn(lane.get_executor(), restart(gates), LogEscapes{"WAL restart"});
}

}  // namespace velmora::db
