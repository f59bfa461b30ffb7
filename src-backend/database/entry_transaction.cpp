#include "database/entry_transaction.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "database/change_hooks.hpp"
#include "database/db_connection.hpp"
#include "database/file_refusal.hpp"

namespace velmora::db {
namespace {

constexpr const char* kRefreshClientData = "velmora.planner_refresh";
constexpr const char* kLoadedClientData = "velmora.planner_statistics";

// Raised each time a write connection's analysis changed sqlite_stat1.
std::atomic<std::uint64_t> g_statistics_generation{0};

// One table as the write connection last analyzed it: its sqlite_stat1 rows,
// its rows then, and the rows its change hooks saw added since.
struct TableStatistics {
  std::string stat1;
  std::int64_t analyzed_rows = 0;
  std::int64_t added = 0;
};
using Statistics = std::map<std::string, TableStatistics, std::less<>>;

// A write connection's planner refresh: when it last ran the scheduled form,
// how long until the next, and its tables' statistics.
struct PlannerState {
  bool refreshed = false;
  std::chrono::steady_clock::time_point at;
  std::chrono::steady_clock::duration gap{PLANNER_REFRESH_FIRST_GAP};
  Statistics tables;
};

void destroy_planner_state(void* p) { delete static_cast<PlannerState*>(p); }

PlannerState* planner_state(Connection& conn) {
  if (auto* state = static_cast<PlannerState*>(sqlite3_get_clientdata(conn.raw(), kRefreshClientData))) return state;
  auto* state = new PlannerState;
  // On failure SQLite destroys the new record itself; the next write refreshes again.
  if (sqlite3_set_clientdata(conn.raw(), kRefreshClientData, state, destroy_planner_state) != SQLITE_OK) return nullptr;
  return state;
}

// The generation is kept as the clientdata pointer itself: none reads as 0.
std::uint64_t loaded_generation(Connection& conn) {
  return reinterpret_cast<std::uintptr_t>(sqlite3_get_clientdata(conn.raw(), kLoadedClientData));
}

void stamp_generation(Connection& conn, std::uint64_t generation) {
  (void)sqlite3_set_clientdata(conn.raw(), kLoadedClientData,
                               reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation)), nullptr);
}

// sqlite_stat1 by table; none before the first analysis made the table.
// A failure to read it is SQLite's text.
TextResult<Statistics> read_statistics(Connection& conn) {
  Statistics out;
  auto stmt = Statement::prepare(conn, "SELECT tbl, coalesce(idx, ''), stat FROM sqlite_stat1 ORDER BY tbl, idx");
  if (!stmt) {
    auto made = query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'");
    if (made && *made == 0) return out;
    return std::move(stmt).error();
  }
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    auto& table = out[stmt->column_text(0)];
    const std::string stat = stmt->column_text(2);
    table.stat1 += stmt->column_text(1) + ' ' + stat + '\n';
    table.analyzed_rows = std::max<std::int64_t>(table.analyzed_rows, std::strtoll(stat.c_str(), nullptr, 10));
  }
  return out;
}

bool grew_past_factor(const TableStatistics& table) {
  return table.added > 0 &&
         table.analyzed_rows + table.added >=
             PLANNER_GROWTH_FACTOR * std::max(table.analyzed_rows, PLANNER_GROWTH_MIN_ROWS);
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + '"';
}

// One transaction of bounded analyses.
TextResult<void> analyze_tables(Connection& conn, const std::vector<std::string>& tables) {
  std::string sql = "BEGIN;";
  for (const auto& table : tables) sql += "ANALYZE main." + quoted_name(table) + ";";
  sql += "COMMIT;";
  VELMORA_TRY(conn.exec("PRAGMA analysis_limit = " + std::to_string(PLANNER_ANALYSIS_LIMIT) + ";"));
  auto analyzed = conn.exec(sql);
  if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
  (void)conn.exec("PRAGMA analysis_limit = 0;");
  return analyzed;
}

// The statistics after an analysis: a table whose sqlite_stat1 rows changed,
// or that was analyzed for its growth, counts its growth from there.
void take_statistics(Connection& conn, PlannerState& state, const std::vector<std::string>& analyzed) {
  auto read = read_statistics(conn);
  if (!read) {
    // Left as they were; a page failing its check is named.
    (void)damage_met(conn, read.error());
    return;
  }
  Statistics now = std::move(*read);
  bool changed = false;
  for (auto& [name, table] : state.tables) {
    auto it = now.find(name);
    const bool grown = std::find(analyzed.begin(), analyzed.end(), name) != analyzed.end();
    if (it == now.end()) {
      changed = changed || !table.stat1.empty();
      if (!table.stat1.empty() || grown) table = TableStatistics{};
      continue;
    }
    if (it->second.stat1 == table.stat1 && !grown) continue;
    changed = changed || it->second.stat1 != table.stat1;
    table.stat1 = it->second.stat1;
    table.analyzed_rows = it->second.analyzed_rows;
    table.added = 0;
  }
  for (auto& [name, table] : now) {
    if (state.tables.find(name) != state.tables.end()) continue;
    changed = true;
    state.tables.emplace(name, std::move(table));
  }
  if (!changed) return;
  note_planner_statistics_changed();
  note_planner_statistics_loaded(conn);
}

void note_rows_added(Connection& conn, PlannerState& state) {
  ChangeCollector* changes = conn.change_collector();
  if (changes == nullptr) return;
  take_rows_added(*changes, [&state](const std::string& name, std::int64_t added) {
    auto it = state.tables.find(name);
    if (it == state.tables.end()) it = state.tables.emplace(name, TableStatistics{}).first;
    it->second.added += added;
  });
}

void load_changed_statistics(Connection& conn) {
  const std::uint64_t latest = g_statistics_generation.load(std::memory_order_acquire);
  if (loaded_generation(conn) == latest || !conn.autocommit()) return;
  // Not under a statement still running: its schema must outlive it.
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(conn.raw(), nullptr); stmt; stmt = sqlite3_next_stmt(conn.raw(), stmt)) {
    if (sqlite3_stmt_busy(stmt)) return;
  }
  // The schema, and with it sqlite_stat1, loads again at the next statement;
  // cached statements compile again once.
  if (conn.exec("PRAGMA writable_schema = RESET;")) stamp_generation(conn, latest);
}

}  // namespace

void note_planner_statistics_changed() { g_statistics_generation.fetch_add(1, std::memory_order_acq_rel); }

void note_planner_statistics_loaded(Connection& conn) {
  if (conn) stamp_generation(conn, g_statistics_generation.load(std::memory_order_acquire));
}

Result<void> begin_entry(Connection& conn, OperationKind kind) {
  if (!is_write(kind) && conn) load_changed_statistics(conn);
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
  PlannerState* state = planner_state(conn);
  if (state == nullptr) return;
  note_rows_added(conn, *state);
  const bool scheduled = !state->refreshed || now - state->at >= state->gap;
  std::vector<std::string> grown;
  if (!scheduled) {
    for (const auto& [name, table] : state->tables) {
      if (grew_past_factor(table)) grown.push_back(name);
    }
    if (grown.empty()) return;
  }
  auto refreshed = scheduled ? conn.exec("PRAGMA optimize=0x10012;") : analyze_tables(conn, grown);
  if (!refreshed) {
    // On a page failing its check the write stands; its connection, unable
    // to read any more, is not kept.
    if (!damage_met(conn, refreshed.error())) {
      logging::warn("velmora_pos_backend::runtime::entry", "planner statistics refresh failed",
                    {{"error", refreshed.error()}});
    }
    // A table gone since its rows were noted is not tried after every write;
    // the schedule looks at every table again.
    for (const auto& name : grown) state->tables[name].added = 0;
    return;
  }
  if (scheduled) {
    if (state->refreshed) state->gap = std::min<std::chrono::steady_clock::duration>(2 * state->gap, PLANNER_REFRESH_INTERVAL);
    state->refreshed = true;
    state->at = now;
  }
  take_statistics(conn, *state, grown);
}

}  // namespace velmora::db
