#include "database/entry_transaction.hpp"

#include <sqlite3.h>

#include "base/log.hpp"

namespace velmora::db {

Result<void> begin_entry(Connection& conn, OperationKind kind) {
  // A read begins through the connection's statement cache: no compile per request.
  auto begun = is_write(kind) ? conn.exec("BEGIN IMMEDIATE") : execute(conn, "BEGIN DEFERRED");
  if (!begun) return db_unavailable(begun.error());
  return {};
}

Result<void> commit_entry(Connection& conn) {
  // A transaction that wrote nothing commits through the statement cache.
  auto committed = sqlite3_txn_state(conn.raw(), nullptr) == SQLITE_TXN_WRITE ? conn.exec("COMMIT")
                                                                               : execute(conn, "COMMIT");
  if (!committed) return db_unavailable(committed.error());
  return {};
}

void drop_transaction_guard(Connection& conn) {
  if (conn && !conn.autocommit()) (void)conn.exec("ROLLBACK");
}

void refresh_planner_statistics(Connection& conn) {
  auto optimized = conn.exec("PRAGMA optimize;");
  if (!optimized) {
    logging::warn("velmora_pos_backend::runtime::entry", "planner statistics refresh failed",
                  {{"error", optimized.error()}});
  }
}

}  // namespace velmora::db
