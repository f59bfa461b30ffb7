#include "database/wal_checkpoint.hpp"

#include <sqlite3.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <cstdlib>
#include <string>

#include "base/log.hpp"
#include "database/db_connection.hpp"
#include "database/db_gates_blocking.hpp"

namespace velmora::db {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "velmora_pos_database::wal";

bool idle_for(const WriteActivity& writes, std::chrono::milliseconds idle) {
  const auto last = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(writes.last_write_ns.load(std::memory_order_relaxed))));
  return Clock::now() - last >= idle;
}

// The checkpoint without the busy handler: a reader still in the WAL makes it
// answer SQLITE_BUSY at once instead of holding the write permit.
Result<bool> truncate_on(Connection& conn) {
  sqlite3_busy_timeout(conn.raw(), 0);
  const int rc = sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(conn.raw(), BUSY_TIMEOUT_MS);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
  if (rc != SQLITE_OK) return db_unavailable("wal checkpoint: " + conn.last_error());
  return true;
}

}  // namespace

std::chrono::milliseconds wal_idle_from_environment() {
  const char* text = std::getenv(std::string(kWalIdleSetting).c_str());
  if (!text) return kDefaultWalIdle;
  const std::string_view view(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size() || value <= 0) return kDefaultWalIdle;
  return std::chrono::milliseconds(value);
}

asio::awaitable<Result<bool>> truncate_wal_when_idle(DatabaseGates gates, std::chrono::milliseconds idle) {
  if (!gates.writes->wal_in_use.load(std::memory_order_relaxed) || !idle_for(*gates.writes, idle)) co_return false;
  if (!gates.write_gate->try_acquire(1)) co_return false;  // writes go on
  auto held = std::make_shared<SemaphorePermit>(gates.write_gate, 1);
  auto task = [gates, idle, held]() -> Result<bool> {
    // A write may have ended between the look above and the permit.
    if (!gates.writes->wal_in_use.load(std::memory_order_relaxed) || !idle_for(*gates.writes, idle)) return false;
    auto pooled = gates.write_pool->take();
    if (!pooled) return false;  // no writer open: the next one starts the WAL afresh
    auto done = truncate_on(*pooled);
    gates.write_pool->give_back(std::move(*pooled));
    if (done.ok() && *done) gates.writes->wal_in_use.store(false, std::memory_order_relaxed);
    held->release();
    return done;
  };
  co_return co_await run_blocking<bool>(*gates.blocking, std::move(task), "wal checkpoint task failed: ");
}

asio::awaitable<bool> wal_idle_checkpoint_pass(DatabaseGates gates, std::chrono::milliseconds idle) {
  if (gates.write_gate->closed()) co_return false;
  auto done = co_await truncate_wal_when_idle(gates, idle);
  if (!done) logging::warn(kTarget, "wal checkpoint failed", {{"error", app_error_display(done.error())}});
  co_return !gates.write_gate->closed();
}

asio::awaitable<void> run_wal_idle_checkpoints(DatabaseGates gates, std::chrono::milliseconds idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!gates.write_gate->closed()) {
    timer.expires_after(idle);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !co_await wal_idle_checkpoint_pass(gates, idle)) co_return;
  }
}

}  // namespace velmora::db
