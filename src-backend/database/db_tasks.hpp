#pragma once

// Read and write tasks under the gates, on the blocking pool or, for a read
// with a pooled connection at hand, on the caller's thread.

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/change_hooks.hpp"
#include "database/db_gates.hpp"
#include "base/error.hpp"

namespace velmora::db {

inline constexpr std::string_view READ_TIMEOUT_TEXT = "database read exceeded 10 seconds";
inline constexpr std::string_view READ_CALLER_LEFT = "database read cut: its caller has gone";

// What a read body gives: its value and the tables it touched.
template <class T>
struct ReadOutput {
  T value;
  TableSet touched_tables;
};

template <class T>
struct ReadDone {
  T value;
  bool stale = false;  // a touched table was changed by a write that committed meanwhile
};

// What a write body gives: its value and to whom its changes go.
template <class T>
struct WriteOutput {
  T value;
  PublishOrigin origin;
  bool invalidate_all = false;
};

template <class T>
struct WriteDone {
  T value;
  OperationList invalidated_operations;
};

// Not an aggregate on purpose: g++ 12 destroys braced aggregate temporaries
// twice when they appear inside a co_await expression.
struct ReadSpec {
  ReadSpec(std::string op, bool deadline) : operation_id(std::move(op)), with_deadline(deadline) {}
  std::string operation_id;   // empty: a special read, no read bookkeeping
  bool with_deadline = true;  // kind 0; kind 1 runs without deadline, one such read at a time
  // A whole list or workbook: like every read without deadline, it ends by
  // giving back its connection's cached pages and the allocator's freed memory.
  bool large = false;
  // A read known to take long (a reply whose last build was large): like a
  // large one, it never runs on the request's thread, whose other
  // connections would wait for it.
  bool runs_long = false;
  // The read's own cut, set once its caller has gone (a large build's): the
  // read ends at its next cut point as at a stop, or never starts, and
  // answers READ_CALLER_LEFT. None: only the stop cuts it.
  std::shared_ptr<const std::atomic<bool>> caller_cut;
  bool gives_back_memory() const { return large || !with_deadline; }
  bool on_request_thread() const { return with_deadline && !large && !runs_long; }
};

using ErasedReadBody = std::function<Result<TableSet>(Connection&)>;
struct WritePlan {
  PublishOrigin origin;
  bool invalidate_all = false;
};
using ErasedWriteBody = std::function<Result<WritePlan>(Connection&)>;

// The blocking bodies (run on the blocking pool, owning the permit; a read
// with a pooled connection at hand runs on the caller's thread instead).
Result<bool> run_read_task(const DatabaseGates& gates, SemaphorePermit permit, const ReadSpec& spec,
                           const ErasedReadBody& body);
Result<OperationList> run_write_task(const DatabaseGates& gates, SemaphorePermit permit, const ErasedWriteBody& body);

boost::asio::awaitable<Result<bool>> run_database_read_erased(DatabaseGates gates, ReadSpec spec, ErasedReadBody body);
boost::asio::awaitable<Result<OperationList>> run_database_write_erased(DatabaseGates gates, ErasedWriteBody body);

// Takes a read permit, runs `body` on a pooled read connection (body usually
// runs run_entry_transaction) and records the tables it touched. With a
// pooled connection at hand the body runs on the caller's thread; otherwise
// the blocking pool opens one and runs it there.
// `body` is any callable Connection& -> Result<ReadOutput<T>>.
// Note for callers: with g++ 12, pass lambdas straight to these functions (no
// conversion to std::function inside a co_await expression) and don't build
// braced aggregate temporaries there; such temporaries are destroyed twice.
template <class T, class Body>
boost::asio::awaitable<Result<ReadDone<T>>> run_database_read(DatabaseGates gates, ReadSpec spec, Body body) {
  auto slot = std::make_shared<std::optional<T>>();
  ErasedReadBody erased = [slot, body = std::move(body)](Connection& conn) -> Result<TableSet> {
    auto out = body(conn);
    if (!out) return std::move(out).error();
    *slot = std::move(out->value);
    return std::move(out->touched_tables);
  };
  auto stale = co_await run_database_read_erased(std::move(gates), std::move(spec), std::move(erased));
  if (!stale) co_return std::move(stale).error();
  co_return ReadDone<T>{std::move(**slot), *stale};
}

// Takes the write permit, runs `body` on the pooled write connection with
// change hooks, then publishes the invalidated operations.
// `body` is any callable Connection& -> Result<WriteOutput<T>>.
template <class T, class Body>
boost::asio::awaitable<Result<WriteDone<T>>> run_database_write(DatabaseGates gates, Body body) {
  auto slot = std::make_shared<std::optional<T>>();
  ErasedWriteBody erased = [slot, body = std::move(body)](Connection& conn) -> Result<WritePlan> {
    auto out = body(conn);
    if (!out) return std::move(out).error();
    *slot = std::move(out->value);
    return WritePlan{std::move(out->origin), out->invalidate_all};
  };
  auto list = co_await run_database_write_erased(std::move(gates), std::move(erased));
  if (!list) co_return std::move(list).error();
  co_return WriteDone<T>{std::move(**slot), std::move(*list)};
}

// Special entries: plain routes, loops and after-commit work. A special read
// gets the connection and returns its output; it is not recorded for
// invalidation. A special write is run_database_write.
template <class T, class Body>
boost::asio::awaitable<Result<T>> run_special_read_entry(DatabaseGates gates, ReadSpec spec, Body body) {
  auto slot = std::make_shared<std::optional<T>>();
  ErasedReadBody erased = [slot, body = std::move(body)](Connection& conn) -> Result<TableSet> {
    auto out = body(conn);
    if (!out) return std::move(out).error();
    *slot = std::move(*out);
    return TableSet{};
  };
  auto done = co_await run_database_read_erased(std::move(gates), std::move(spec), std::move(erased));
  if (!done) co_return std::move(done).error();
  co_return std::move(**slot);
}

template <class T, class Body>
boost::asio::awaitable<Result<T>> run_special_read_entry(DatabaseGates gates, bool with_deadline, Body body) {
  return run_special_read_entry<T>(std::move(gates), ReadSpec(std::string(), with_deadline), std::move(body));
}

}  // namespace velmora::db
