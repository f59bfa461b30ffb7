#include "database/entry_transaction.hpp"

#include "base/log.hpp"

namespace velmora::db {

Result<void> begin_entry(Connection& conn, OperationKind kind) {
  // Through the connection's statement cache: no compile per request.
  auto begun = execute(conn, is_write(kind) ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return db_unavailable(begun.error());
  return {};
}

Result<void> commit_entry(Connection& conn) {
  auto committed = execute(conn, "COMMIT");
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
