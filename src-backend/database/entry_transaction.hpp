#pragma once

// The entry transaction: begin by kind, commit, roll back, refresh statistics.

#include <chrono>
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

// "BEGIN DEFERRED" for reads, "BEGIN IMMEDIATE" for writes. A read on a
// connection whose planner statistics changed since it loaded them loads its
// schema again first.
Result<void> begin_entry(Connection& conn, OperationKind kind);
// COMMIT; on failure the transaction is rolled back by the guard.
Result<void> commit_entry(Connection& conn);
// Rolls back when a transaction is still open; its own failure is ignored.
void drop_transaction_guard(Connection& conn);

// How long a write connection goes between two planner refreshes: the
// first gap, doubled after each refresh up to the interval, so that the
// statistics follow a young shop's tables while they grow fastest.
inline constexpr std::chrono::minutes PLANNER_REFRESH_FIRST_GAP{1};
inline constexpr std::chrono::minutes PLANNER_REFRESH_INTERVAL{60};
// A table the change hooks saw grow to PLANNER_GROWTH_FACTOR times its rows
// when it was last analyzed (and to at least that many times
// PLANNER_GROWTH_MIN_ROWS) is analyzed after the write that made it so,
// ahead of the schedule.
inline constexpr std::int64_t PLANNER_GROWTH_FACTOR = 10;
inline constexpr std::int64_t PLANNER_GROWTH_MIN_ROWS = 16;
// The index entries an analysis reads of each index ("PRAGMA
// analysis_limit"; the limit "PRAGMA optimize" takes with its 0x10 bit).
inline constexpr int PLANNER_ANALYSIS_LIMIT = 2000;

// After a committed write: "PRAGMA optimize=0x10012;" (every table whose rows
// changed tenfold since it was analyzed, or with an index never analyzed,
// each index read up to PLANNER_ANALYSIS_LIMIT entries) when this connection
// has not run it yet or its gap has passed since it last ran it (1, 2, 4, ...
// minutes, then every PLANNER_REFRESH_INTERVAL); between those, an ANALYZE
// of each table the connection's change hooks saw grow past
// PLANNER_GROWTH_FACTOR since its last analysis, with the same limit. A
// failure is only logged (and the refresh is tried again at the next write).
// Whatever it analyzes, the pragma ends by expiring every prepared statement
// of the connection, so running it after every write would compile each of
// the next write's statements again; the growth check between them reads no
// table. When the statistics changed, every connection loads them again
// before its next read (begin_entry).
void refresh_planner_statistics(Connection& conn,
                                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// A connection plans with the statistics it loaded with its schema; another
// connection's ANALYZE leaves them so. These mark the statistics changed
// (every connection then loads them again before its next read) and a
// connection as holding the latest (when it opens, before its schema loads).
void note_planner_statistics_changed();
void note_planner_statistics_loaded(Connection& conn);

// Whether a committed write may refresh the planner statistics. A write of a
// few rows that only marks existing ones (a sender's bookkeeping) skips it.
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
