#include "database/db_tasks.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>

#include "base/freed_memory.hpp"
#include "base/work_cut.hpp"
#include "database/db_connection.hpp"
#include "database/db_gates_blocking.hpp"
#include "database/file_refusal.hpp"
#include "database/wal_checkpoint.hpp"

#include <boost/asio/post.hpp>

namespace velmora::db {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

struct Deadline {
  std::optional<Clock::time_point> at;
  std::atomic<bool> interrupted{false};
  // The stop's mark (DatabaseGates::reads_cut) and whether it ended the read.
  const std::atomic<bool>* cut = nullptr;
  bool was_cut = false;
  // The read's own cut (ReadSpec::caller_cut).
  const std::atomic<bool>* left = nullptr;
};

bool marked(const std::atomic<bool>* mark) { return mark && mark->load(std::memory_order_relaxed); }

int progress_handler(void* arg) {
  auto* deadline = static_cast<Deadline*>(arg);
  if (marked(deadline->cut) || marked(deadline->left)) {
    deadline->was_cut = true;
    return 1;
  }
  if (!deadline->at || Clock::now() < *deadline->at) return 0;
  deadline->interrupted.store(true);
  return 1;
}

bool drops_connection(const AppError& error) {
  return error.code == errc::DATABASE_READ_TIMEOUT || error.code == errc::DB_RUNTIME_UNAVAILABLE;
}

// Refused before a start-up brought the file into service, or once one refused it.
std::optional<AppError> gate_refusal(const DatabaseGates& gates) {
  return task_refusal(*gates.file, gates.served_schema_version.has_value());
}

// A task that failed on a page failing its check (or on a connection left
// unable to read by one): refused as damage met while serving, counted in
// the damage's log line, its connection marked. Only a database failure's
// text is looked at: another error's may repeat what a peer sent.
template <class R>
void name_damage_met(Connection& conn, R& result) {
  if (result.ok()) return;
  const AppError& error = result.error();
  if (error.logged_where_met) return;
  const std::string failure = app_error_display(error);
  auto damage = damage_met(conn, error.code == errc::DB_RUNTIME_UNAVAILABLE ? std::string_view(failure) : "");
  if (damage) result = std::move(*damage);
}

// A newly opened connection whose file holds another schema refuses this
// task and every later one, until a start-up decides; so does one opened
// while another task found that.
Result<void> check_opened(const DatabaseGates& gates, Connection& conn) {
  if (!gates.served_schema_version) return ok_result();
  if (auto refused = gate_refusal(gates)) return std::move(*refused);
  if (gates.file->served()) return ok_result();
  auto refusal = opened_file_refusal(conn, *gates.served_schema_version);
  if (!refusal) {
    Result<void> failed = std::move(refusal).error();
    name_damage_met(conn, failed);
    return failed;
  }
  if (!*refusal) return ok_result();
  gates.file->refuse(**refusal);
  return std::move(**refusal);
}

// A connection opened for a task reads the schema and its statistics (and,
// before a start-up decided, the schema's version): a page of them failing
// its check is named as any task's.
Result<Connection> pooled_or_opened(const DatabaseGates& gates, ConnectionPool& pool, ConnectionKind kind) {
  if (auto refused = gate_refusal(gates)) return std::move(*refused);
  if (auto conn = pool.take()) return std::move(*conn);
  std::optional<std::string> fault;
  auto opened = open_encrypted_database(gates.data_dir, kind, &fault);
  if (!opened) return fault ? damage_met(*fault, opened.error()) : db_unavailable(std::move(opened).error());
  VELMORA_TRY(check_opened(gates, opened->connection));
  return std::move(opened->connection);
}

template <class R>
void keep_or_close(ConnectionPool& pool, Connection conn, const R& result) {
  if (!result.ok() && drops_connection(result.error())) return;  // dropped, so closed
  if (met_file_fault(conn)) return;
  pool.give_back(std::move(conn));
}

Result<bool> caller_left() { return new_app_error(errc::DB_RUNTIME_UNAVAILABLE, std::string(READ_CALLER_LEFT)); }

}  // namespace

namespace {

using Handover = AsyncSemaphore::Handover;

// With `handed_over`, queued reads the permit goes to are returned there
// instead of being started on the database pool.
Result<bool> read_on_connection(const DatabaseGates& gates, SemaphorePermit permit, const ReadSpec& spec,
                                const ErasedReadBody& body, Connection conn,
                                std::optional<Handover>* handed_over = nullptr) {
  Deadline deadline;
  if (spec.with_deadline) deadline.at = Clock::now() + gates.read_timeout;
  deadline.cut = gates.reads_cut.get();
  deadline.left = spec.caller_cut.get();
  sqlite3_progress_handler(conn.raw(), 1000, progress_handler, &deadline);

  auto snapshot = snapshot_generation(*gates.invalidation);
  Result<bool> result = false;
  // The same cuts for the body's work between its statements (a sheet's build).
  WorkCutScope work_cut_scope(deadline.cut, deadline.left);
  auto touched = body(conn);
  if (touched) {
    if (!spec.operation_id.empty()) {
      result = record_read_tables_since(*gates.invalidation, spec.operation_id, snapshot, *touched);
    }
  } else {
    result = std::move(touched).error();
    name_damage_met(conn, result);
  }
  sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
  bool late = result.ok() && deadline.at && Clock::now() >= *deadline.at;
  const bool cut = deadline.was_cut || work_cut_scope.seen();
  // Cut for its caller alone, its connection stays pooled once its
  // transaction is over (else it closes as it goes).
  const bool left = cut && !marked(deadline.cut) && marked(deadline.left);
  if (left) {
    result = caller_left();
  } else if (cut) {
    result = db_unavailable(std::string(READ_GATE_CLOSED));
  } else if (deadline.interrupted.load() || late) {
    result = new_app_error(errc::DATABASE_READ_TIMEOUT, std::string(READ_TIMEOUT_TEXT));
  }
  // A large read (a report, an export, an import's pages) fills its
  // connection's page cache and frees tens of MB the allocator would keep:
  // both go back to the system.
  if (spec.gives_back_memory()) release_idle_memory(conn);
  // The cut failed the transaction's own end too: it ends here, the cut no
  // longer looked at.
  if (left && !conn.autocommit()) (void)conn.exec("ROLLBACK");
  if (!left) {
    keep_or_close(*gates.read_pool, std::move(conn), result);
  } else if (conn.autocommit() && !met_file_fault(conn)) {
    gates.read_pool->give_back(std::move(conn));
  }
  if (handed_over) {
    if (auto work = permit.release_handing_over()) handed_over->emplace(std::move(*work));
  } else {
    permit.release();
  }
  if (spec.gives_back_memory()) give_back_freed_memory();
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

namespace {

// A pooled or newly opened read connection, then the read.
Result<bool> read_task(const DatabaseGates& gates, SemaphorePermit permit, const ReadSpec& spec,
                       const ErasedReadBody& body, std::optional<Handover>* handed_over) {
  // Its caller gone while it queued, it never starts.
  if (marked(spec.caller_cut.get())) {
    if (handed_over) {
      if (auto work = permit.release_handing_over()) handed_over->emplace(std::move(*work));
    }
    return caller_left();
  }
  auto taken = pooled_or_opened(gates, *gates.read_pool, ConnectionKind::reader);
  if (!taken) return std::move(taken).error();
  return read_on_connection(gates, std::move(permit), spec, body, std::move(*taken), handed_over);
}

}  // namespace

Result<bool> run_read_task(const DatabaseGates& gates, SemaphorePermit permit, const ReadSpec& spec,
                           const ErasedReadBody& body) {
  return read_task(gates, std::move(permit), spec, body, nullptr);
}

Result<OperationList> run_write_task(const DatabaseGates& gates, SemaphorePermit permit,
                                     const ErasedWriteBody& body) {
  auto taken = pooled_or_opened(gates, *gates.write_pool, ConnectionKind::writer);
  if (!taken) return std::move(taken).error();
  Connection conn = std::move(*taken);
  Result<OperationList> result = OperationList{};
  auto collector = install_change_hooks(conn);
  if (!collector) {
    result = std::move(collector).error();
  } else {
    std::optional<Result<WritePlan>> planned;
    try {
      planned.emplace(body(conn));
    } catch (...) {
      // The connection closes as this unwinds and rolls back what is open:
      // its hooks must not point at the collector freed before it.
      (void)remove_change_hooks(conn);
      throw;
    }
    auto& plan = *planned;
    auto removed = remove_change_hooks(conn);
    if (!removed) {
      result = std::move(removed).error();
    } else if (!plan) {
      result = std::move(plan).error();
      name_damage_met(conn, result);
    } else {
      result = complete_write_and_publish(**collector, plan->origin, plan->invalidate_all, *gates.realtime,
                                          *gates.invalidation);
    }
  }
  keep_or_close(*gates.write_pool, std::move(conn), result);
  gates.writes->wal_in_use.store(true, std::memory_order_relaxed);
  gates.writes->last_write_ns.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
      std::memory_order_relaxed);
  note_wal_size(gates);
  permit.release();
  start_wal_restart_when_due(gates);
  return result;
}

namespace {

// Reads handed over from one finishing read to the next run one after the
// other on the thread that finished the first: the permit goes straight to
// the next read in the gate's queue, with no wake-up in between. Each read's
// result goes back to its own request through that request's executor.
thread_local bool t_running_handovers = false;
thread_local std::optional<Handover> t_next_handover;

void run_handovers(Handover first) {
  if (t_running_handovers) {
    t_next_handover.emplace(std::move(first));
    return;
  }
  t_running_handovers = true;
  std::optional<Handover> work(std::move(first));
  while (work) {
    Handover current = std::move(*work);
    work.reset();
    std::move(current)(true);
    if (t_next_handover) {
      work.emplace(std::move(*t_next_handover));
      t_next_handover.reset();
    }
  }
  t_running_handovers = false;
}

// The queued read: started by the read that hands its permit over (or on the
// database pool), it runs on a pooled connection and answers its request.
// The gates are those of the coroutine that waits for the read's result,
// alive until the result is posted to it: not copied for every queued read.
template <class Handler>
struct QueuedRead {
  const DatabaseGates* gates;
  ReadSpec spec;
  ErasedReadBody body;
  Handler handler;

  void operator()(bool ok) {
    Result<bool> out = db_unavailable(std::string(READ_GATE_CLOSED));
    std::optional<Handover> next;
    if (ok) {
      SemaphorePermit permit(gates->read_gate, 1);
      out = run_here<bool>([&] { return read_task(*gates, std::move(permit), spec, body, &next); });
    }
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
      std::move(handler)(std::move(out));
    });
    if (next) run_handovers(std::move(*next));
  }
};

// The pool a read runs on when it leaves its request's thread.
asio::thread_pool& read_pool_for(const DatabaseGates& gates, const ReadSpec& spec) {
  return !spec.with_deadline && gates.long_read_lane ? *gates.long_read_lane : *gates.blocking;
}

asio::awaitable<Result<bool>> run_queued_read(const DatabaseGates& gates, ReadSpec spec, ErasedReadBody body) {
  auto initiate = [&gates](auto handler, ReadSpec spec, ErasedReadBody body) {
    gates.read_gate->queue_handover(
        read_pool_for(gates, spec).get_executor(),
        QueuedRead<decltype(handler)>{&gates, std::move(spec), std::move(body), std::move(handler)});
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<bool>)>(
      initiate, asio::use_awaitable, std::move(spec), std::move(body));
}

// A read handed over on a request thread starts on the database pool, so
// the request goes on at once.
void start_on_pool(const DatabaseGates& gates, Handover work) {
  asio::post(gates.blocking->get_executor(), [work = std::move(work)]() mutable { run_handovers(std::move(work)); });
}

}  // namespace

namespace {

asio::awaitable<Result<bool>> run_read_under_gate(DatabaseGates gates, ReadSpec spec, ErasedReadBody body) {
  if (!gates.read_gate->try_acquire(1)) co_return co_await run_queued_read(gates, std::move(spec), std::move(body));
  SemaphorePermit permit(gates.read_gate, 1);
  if (auto refused = gate_refusal(gates)) co_return std::move(*refused);
  // With a pooled connection at hand an ordinary read runs here, on the
  // request's thread: no hand-off to the blocking pool and back. A read
  // without deadline (reports, exports), a whole list's or one known to
  // take long may run long, so it goes to the pool and leaves the request
  // thread to its other connections.
  if (auto conn = spec.on_request_thread() ? gates.read_pool->take() : std::nullopt) {
    std::optional<Handover> next;
    auto result = run_here<bool>(
        [&] { return read_on_connection(gates, std::move(permit), spec, body, std::move(*conn), &next); });
    if (next) start_on_pool(gates, std::move(*next));
    co_return result;
  }
  auto held = std::make_shared<SemaphorePermit>(std::move(permit));
  auto& pool = read_pool_for(gates, spec);
  auto task = [gates, spec, body, held]() { return run_read_task(gates, std::move(*held), spec, body); };
  auto result = co_await run_blocking<bool>(pool, std::move(task));
  co_return result;
}

// Reads without deadline queue among themselves and hold one read permit at most.
asio::awaitable<Result<bool>> run_long_read(DatabaseGates gates, ReadSpec spec, ErasedReadBody body) {
  auto taken = co_await acquire_long_read_permit(gates);
  if (!taken) co_return std::move(taken).error();
  SemaphorePermit held(std::move(*taken));  // until the read is done
  co_return co_await run_read_under_gate(std::move(gates), std::move(spec), std::move(body));
}

}  // namespace

asio::awaitable<Result<bool>> run_database_read_erased(DatabaseGates gates, ReadSpec spec, ErasedReadBody body) {
  if (spec.with_deadline) return run_read_under_gate(std::move(gates), std::move(spec), std::move(body));
  return run_long_read(std::move(gates), std::move(spec), std::move(body));
}

asio::awaitable<Result<OperationList>> run_database_write_erased(DatabaseGates gates, ErasedWriteBody body) {
  auto permit = co_await acquire_write_permit(gates);
  if (!permit) co_return std::move(permit).error();
  auto held = std::make_shared<SemaphorePermit>(std::move(*permit));
  auto pool = gates.write_lane ? gates.write_lane : gates.blocking;
  auto task = [gates, body, held]() { return run_write_task(gates, std::move(*held), body); };
  auto result = co_await run_blocking<OperationList>(*pool, std::move(task));
  co_return result;
}

}  // namespace velmora::db
