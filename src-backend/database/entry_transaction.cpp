#include "database/entry_transaction.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "base/log.hpp"

namespace velmora::db {
namespace {

constexpr const char* kRefreshClientData = "velmora.planner_refresh";

// When the connection's last planner refresh ran, and how long until the next.
struct RefreshedAt {
  std::chrono::steady_clock::time_point at;
  std::chrono::steady_clock::duration gap;
};

void destroy_refreshed_at(void* p) { delete static_cast<RefreshedAt*>(p); }

}  // namespace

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

void refresh_planner_statistics(Connection& conn, std::chrono::steady_clock::time_point now) {
  if (!conn) return;
  auto* last = static_cast<RefreshedAt*>(sqlite3_get_clientdata(conn.raw(), kRefreshClientData));
  if (last != nullptr && now - last->at < last->gap) return;
  auto optimized = conn.exec("PRAGMA optimize;");
  if (!optimized) {
    logging::warn("velmora_pos_backend::runtime::entry", "planner statistics refresh failed",
                  {{"error", optimized.error()}});
    return;
  }
  if (last != nullptr) {
    last->at = now;
    last->gap = std::min<std::chrono::steady_clock::duration>(2 * last->gap, PLANNER_REFRESH_INTERVAL);
    return;
  }
  // On failure SQLite destroys the new record itself; the next write refreshes again.
  (void)sqlite3_set_clientdata(conn.raw(), kRefreshClientData, new RefreshedAt{now, PLANNER_REFRESH_FIRST_GAP},
                               destroy_refreshed_at);
}

}  // namespace velmora::db
