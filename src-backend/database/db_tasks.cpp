#include "database/db_tasks.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>

#include "database/db_connection.hpp"
#include "database/db_gates_blocking.hpp"

namespace velmora::db {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

struct Deadline {
  std::optional<Clock::time_point> at;
  std::atomic<bool> interrupted{false};
};

int progress_handler(void* arg) {
  auto* deadline = static_cast<Deadline*>(arg);
  if (!deadline->at || Clock::now() < *deadline->at) return 0;
  deadline->interrupted.store(true);
  return 1;
}

bool drops_connection(const AppError& error) {
  return error.code == errc::DATABASE_READ_TIMEOUT || error.code == errc::DB_RUNTIME_UNAVAILABLE;
}

Result<Connection> pooled_or_opened(ConnectionPool& pool, const std::filesystem::path& dir, ConnectionKind kind) {
  if (auto conn = pool.take()) return std::move(*conn);
  auto opened = open_encrypted_database(dir, kind);
  if (!opened) return db_unavailable(std::move(opened).error());
  return std::move(opened->connection);
}

template <class R>
void keep_or_close(ConnectionPool& pool, Connection conn, const R& result) {
  if (!result.ok() && drops_connection(result.error())) return;  // dropped, so closed
  pool.give_back(std::move(conn));
}

}  // namespace

namespace {

Result<bool> read_on_connection(const DatabaseGates& gates, SemaphorePermit permit, const ReadSpec& spec,
                                const ErasedReadBody& body, Connection conn) {
  Deadline deadline;
  if (spec.with_deadline) deadline.at = Clock::now() + gates.read_timeout;
  sqlite3_progress_handler(conn.raw(), 1000, progress_handler, &deadline);

  auto snapshot = snapshot_generation(*gates.invalidation);
  Result<bool> result = false;
  auto touched = body(conn);
  if (touched) {
    if (!spec.operation_id.empty()) {
      result = record_read_tables_since(*gates.invalidation, spec.operation_id, snapshot, *touched);
    }
  } else {
    result = std::move(touched).error();
  }
  sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
  bool late = result.ok() && deadline.at && Clock::now() >= *deadline.at;
  if (deadline.interrupted.load() || late) {
    result = new_app_error(errc::DATABASE_READ_TIMEOUT, std::string(READ_TIMEOUT_TEXT));
  }
  keep_or_close(*gates.read_pool, std::move(conn), result);
  permit.release();
  return result;
}

// Runs a task on the calling thread; a throw fails it as on the blocking pool.
template <class R, class F>
Result<R> run_here(F&& task) {
  std::string failure;
  try {
    return task();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  return db_unavailable(std::string(BLOCKING_TASK_FAILED) + failure);
}

}  // namespace

Result<bool> run_read_task(const DatabaseGates& gates, SemaphorePermit permit, const ReadSpec& spec,
                           const ErasedReadBody& body) {
  auto taken = pooled_or_opened(*gates.read_pool, gates.data_dir, ConnectionKind::reader);
  if (!taken) return std::move(taken).error();
  return read_on_connection(gates, std::move(permit), spec, body, std::move(*taken));
}

Result<OperationList> run_write_task(const DatabaseGates& gates, SemaphorePermit permit,
                                     const ErasedWriteBody& body) {
  auto taken = pooled_or_opened(*gates.write_pool, gates.data_dir, ConnectionKind::writer);
  if (!taken) return std::move(taken).error();
  Connection conn = std::move(*taken);
  Result<OperationList> result = OperationList{};
  auto collector = install_change_hooks(conn);
  if (!collector) {
    result = std::move(collector).error();
  } else {
    auto plan = body(conn);
    auto removed = remove_change_hooks(conn);
    if (!removed) {
      result = std::move(removed).error();
    } else if (!plan) {
      result = std::move(plan).error();
    } else {
      result = complete_write_and_publish(**collector, plan->origin, plan->invalidate_all, *gates.realtime,
                                          *gates.invalidation);
    }
  }
  keep_or_close(*gates.write_pool, std::move(conn), result);
  permit.release();
  return result;
}

asio::awaitable<Result<bool>> run_database_read_erased(DatabaseGates gates, ReadSpec spec, ErasedReadBody body) {
  SemaphorePermit permit;
  if (gates.read_gate->try_acquire(1)) {
    permit = SemaphorePermit(gates.read_gate, 1);
  } else {
    auto acquired = co_await acquire_read_permit(gates);
    if (!acquired) co_return std::move(acquired).error();
    permit = std::move(*acquired);
  }
  // With a pooled connection at hand the read runs here, on the request's
  // thread: no hand-off to the blocking pool and back.
  if (auto conn = gates.read_pool->take()) {
    co_return run_here<bool>(
        [&] { return read_on_connection(gates, std::move(permit), spec, body, std::move(*conn)); });
  }
  auto held = std::make_shared<SemaphorePermit>(std::move(permit));
  auto pool = gates.blocking;
  auto task = [gates, spec, body, held]() { return run_read_task(gates, std::move(*held), spec, body); };
  auto result = co_await run_blocking<bool>(*pool, std::move(task));
  co_return result;
}

asio::awaitable<Result<OperationList>> run_database_write_erased(DatabaseGates gates, ErasedWriteBody body) {
  auto permit = co_await acquire_write_permit(gates);
  if (!permit) co_return std::move(permit).error();
  auto held = std::make_shared<SemaphorePermit>(std::move(*permit));
  auto pool = gates.blocking;
  auto task = [gates, body, held]() { return run_write_task(gates, std::move(*held), body); };
  auto result = co_await run_blocking<OperationList>(*pool, std::move(task));
  co_return result;
}

}  // namespace velmora::db
