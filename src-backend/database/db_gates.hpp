#pragma once

// The database gates: read and write permits, connection pools, exclusive
// access.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/async_semaphore.hpp"
#include "database/change_hooks.hpp"
#include "base/error.hpp"
#include "database/realtime_registry.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

inline constexpr std::size_t READ_PERMITS = 4;
inline constexpr std::string_view READ_GATE_CLOSED = "database read gate is closed";
inline constexpr std::string_view WRITE_GATE_CLOSED = "database write gate is closed";
inline constexpr std::string_view BLOCKING_TASK_FAILED = "database blocking task failed: ";

// Open connections used as a stack: the last returned is handed out first.
class ConnectionPool {
 public:
  std::optional<Connection> take();
  void give_back(Connection conn);
  std::vector<Connection> take_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
};

inline std::optional<Connection> take_pooled_connection(ConnectionPool& pool) { return pool.take(); }
inline void return_pooled_connection(ConnectionPool& pool, Connection conn) { pool.give_back(std::move(conn)); }

// The gates, pools and registries every database access goes through.
// Copies share everything.
struct DatabaseGates {
  std::filesystem::path data_dir;
  std::shared_ptr<AsyncSemaphore> read_gate;
  std::shared_ptr<AsyncSemaphore> write_gate;
  std::shared_ptr<ConnectionPool> read_pool;
  std::shared_ptr<ConnectionPool> write_pool;
  std::shared_ptr<RealtimeRegistry> realtime;
  std::shared_ptr<InvalidationRegistry> invalidation;
  // Threads that run the blocking database tasks.
  std::shared_ptr<boost::asio::thread_pool> blocking;
  // Deadline of a read with a timeout (kind 0).
  std::chrono::milliseconds read_timeout{10000};
};

DatabaseGates create_database_gates(std::filesystem::path data_dir, std::shared_ptr<RealtimeRegistry> realtime);

// Every permit of both gates.
struct ExclusiveAccess {
  SemaphorePermit write;
  SemaphorePermit reads;
};

boost::asio::awaitable<Result<SemaphorePermit>> acquire_read_permit(const DatabaseGates& gates);
boost::asio::awaitable<Result<SemaphorePermit>> acquire_write_permit(const DatabaseGates& gates);
boost::asio::awaitable<Result<ExclusiveAccess>> acquire_exclusive_access(const DatabaseGates& gates);
inline void release_exclusive_access(ExclusiveAccess access) { (void)access; }

// Shutdown: waits for all work, closes the gates, checkpoints the WAL on the
// first write connection and closes every pooled connection.
boost::asio::awaitable<Result<void>> close_database_access(const DatabaseGates& gates);

// From outside any event loop: close_database_access, then wait until every
// blocking task has ended and its captures are gone (tests' tear-down, exit).
Result<void> close_database_access_and_wait(const DatabaseGates& gates);

// Runs `f` on the blocking pool and waits for it; a task that throws gives
// DB_RUNTIME_UNAVAILABLE "{failure_prefix}{what}". Once started, the task
// runs to its end even when the waiting coroutine is dropped.
template <class R, class F>
boost::asio::awaitable<Result<R>> run_blocking(boost::asio::thread_pool& pool, F f,
                                               std::string failure_prefix = std::string(BLOCKING_TASK_FAILED)) {
  using Outcome = std::optional<Result<R>>;
  auto initiate = [&pool](auto handler, F task) {
    boost::asio::post(pool, [handler = std::move(handler), task = std::move(task)]() mutable {
      Outcome out;
      std::string failure;
      try {
        out.emplace(task());
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::dispatch(ex, [handler = std::move(handler), out = std::move(out),
                                 failure = std::move(failure)]() mutable {
        std::move(handler)(std::move(out), std::move(failure));
      });
    });
  };
  auto [out, failure] = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                               void(Outcome, std::string)>(
      initiate, boost::asio::use_awaitable, std::move(f));
  if (!out) co_return db_unavailable(failure_prefix + failure);
  co_return std::move(*out);
}

}  // namespace velmora::db
