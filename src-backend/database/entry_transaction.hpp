#pragma once

// The entry transaction: begin by kind, commit, roll back, refresh statistics.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

// What an action does to the database.
enum class OperationKind : std::uint8_t {
  Read = 0,               // read with the read deadline
  ReadWithoutDeadline = 1,
  RecordedWrite = 2,      // answer stored under X-Operation-ID
  UnrecordedWrite = 3,
};

inline bool is_write(OperationKind kind) { return static_cast<std::uint8_t>(kind) >= 2; }

// "BEGIN DEFERRED" for reads, "BEGIN IMMEDIATE" for writes.
Result<void> begin_entry(Connection& conn, OperationKind kind);
// COMMIT; on failure the transaction is rolled back by the guard.
Result<void> commit_entry(Connection& conn);
// Rolls back when a transaction is still open; its own failure is ignored.
void drop_transaction_guard(Connection& conn);
// "PRAGMA optimize;" after a committed write; a failure is only logged.
void refresh_planner_statistics(Connection& conn);

// Whether a committed write refreshes the planner statistics. The refresh
// expires every prepared statement of the connection, so a write of a few
// rows that only marks existing ones (a sender's bookkeeping) skips it; the
// next write that adds rows refreshes them.
enum class PlannerRefresh : std::uint8_t { AfterWrite, Skip };

// The transaction frame around one action: begin, run `body`, commit, and
// leave the connection outside any transaction whatever happens. `body`
// returns Result<T>.
template <class Body>
auto run_entry_transaction(Connection& conn, OperationKind kind, Body&& body,
                           PlannerRefresh refresh = PlannerRefresh::AfterWrite)
    -> std::invoke_result_t<Body&, Connection&> {
  auto begun = begin_entry(conn, kind);
  if (!begun) return std::move(begun).error();
  auto result = body(conn);
  if (!result.ok()) {
    drop_transaction_guard(conn);
    return result;
  }
  auto committed = commit_entry(conn);
  drop_transaction_guard(conn);
  if (!committed) return std::move(committed).error();
  if (is_write(kind) && refresh == PlannerRefresh::AfterWrite) refresh_planner_statistics(conn);
  return result;
}

}  // namespace velmora::db
