/*
 * Notes which tables a write changes, through SQLite's update, rollback and commit hooks, and
 * turns the notes into table counters and a list of operations that read those tables. A write
 * installs the hooks first, calls complete_write_and_publish once committed, and removes the hooks
 * on the same thread. A reader takes a snapshot before it reads and hands it back with the tables
 * it touched, to learn whether its result is already stale. Where both mutexes are needed, the
 * registry's is taken before the collector's.
 */
#include "database/change_hooks.hpp"

#include <sqlite3.h>

#include <cstring>
#include <new>

#include "database/revocation_mark.hpp"

namespace velmora::db {
namespace {

void note_change(ChangeCollector& collector, int op, const char* table) {
  // Counts down to the failing change: from 3, two changes are noted and the third throws before
  // anything is recorded.
  if (int n = collector.fail_note_in.load(std::memory_order_relaxed); n > 0) {
    collector.fail_note_in.store(n - 1, std::memory_order_relaxed);
    if (n == 1) throw std::bad_alloc();
  }
  // An update adds no row. Three inserts and one delete leave changed at 4 and added at 2.
  const std::int64_t added = op == SQLITE_INSERT ? 1 : op == SQLITE_DELETE ? -1 : 0;
  std::lock_guard lock(collector.mutex);
  // Looked up by view, so a table already noted costs no string allocation per row.
  auto it = collector.row_changes.find(std::string_view(table));
  if (it == collector.row_changes.end()) {
    collector.row_changes.emplace(table, TableRowChanges{1, added});
  } else {
    ++it->second.changed;
    it->second.added += added;
  }
}

// No exception may leave a hook into SQLite's frames, nor fail the statement:
// a change not noted leaves every table in doubt instead.
void on_update(void* arg, int op, const char* database, const char* table, sqlite3_int64) {
  // Changes to temporary or attached databases are not counted.
  if (std::strcmp(database, "main") != 0) return;
  auto* collector = static_cast<ChangeCollector*>(arg);
  try {
    note_change(*collector, op, table);
  } catch (...) {
    collector->unknown.store(true);
  }
}

// The noted changes are undone, so they are dropped together with any doubt. The rollback count
// keeps old marks from matching: two changes, a rollback and two new changes give 2 again, but
// with a different rollbacks value.
void on_rollback(void* arg) {
  auto* collector = static_cast<ChangeCollector*>(arg);
  try {
    std::lock_guard lock(collector->mutex);
    collector->row_changes.clear();
    ++collector->rollbacks;
    collector->unknown.store(false);
  } catch (...) {
    collector->unknown.store(true);
  }
}

bool changed_caller_rows(ChangeCollector& collector) {
  // When in doubt, the answer is yes, as a caller table may be among those not noted.
  if (collector.unknown.load()) return true;
  std::lock_guard lock(collector.mutex);
  for (const auto& [table, rows] : collector.row_changes) {
    if (table_revokes_callers(table)) return true;
  }
  return false;
}

// A write's hooks live on its thread from their install to their removal:
// whether its commits began a revocation.
thread_local bool t_revocation_begun = false;

void end_begun_revocation() {
  if (!t_revocation_begun) return;
  // Cleared first, so each begin_revocation is matched by a single end_revocation.
  t_revocation_begun = false;
  end_revocation();
}

// Runs just before a commit: a caller read from here on sees the change or
// sees a revocation under way, until the hooks come off.
int on_commit(void* arg) {
  // A write may commit several times; the first revocation stays open for the later commits.
  if (t_revocation_begun) return 0;
  // Starts as true, so an exception during the check still begins a revocation.
  bool revokes = true;
  try {
    revokes = changed_caller_rows(*static_cast<ChangeCollector*>(arg));
  } catch (...) {
  }
  if (revokes) {
    begin_revocation();
    t_revocation_begun = true;
  }
  // Zero lets the commit go on; any other value would make SQLite roll it back.
  return 0;
}

}  // namespace

// SQLite and the connection keep only a raw pointer to the collector, so the caller must hold the
// returned shared_ptr until remove_change_hooks has run.
Result<std::shared_ptr<ChangeCollector>> install_change_hooks(Connection& conn) {
  if (!conn) return db_unavailable("connection is closed");
  // One a write left without removing its hooks ends here.
  end_begun_revocation();
  auto collector = std::make_shared<ChangeCollector>();
  sqlite3_update_hook(conn.raw(), on_update, collector.get());
  sqlite3_rollback_hook(conn.raw(), on_rollback, collector.get());
  sqlite3_commit_hook(conn.raw(), on_commit, collector.get());
  conn.set_change_collector(collector.get());
  return collector;
}

Result<void> remove_change_hooks(Connection& conn) {
  // Done before the connection is checked, so a closed connection does not leave the revocation
  // open.
  end_begun_revocation();
  if (!conn) return db_unavailable("connection is closed");
  sqlite3_update_hook(conn.raw(), nullptr, nullptr);
  sqlite3_rollback_hook(conn.raw(), nullptr, nullptr);
  sqlite3_commit_hook(conn.raw(), nullptr, nullptr);
  conn.set_change_collector(nullptr);
  return {};
}

TableSet take_collected_changes(ChangeCollector& collector) {
  std::lock_guard lock(collector.mutex);
  TableSet out;
  // row_changes is already sorted, which makes the end a correct insertion hint. The collector
  // itself is not emptied.
  for (const auto& [table, rows] : collector.row_changes) out.insert(out.end(), table);
  return out;
}

bool every_table_changed(ChangeCollector& collector) { return collector.unknown.load(); }

TableChangeMark table_change_mark(ChangeCollector& collector, std::string_view table) {
  std::lock_guard lock(collector.mutex);
  auto it = collector.row_changes.find(table);
  return TableChangeMark{it == collector.row_changes.end() ? 0 : it->second.changed, collector.rollbacks,
                         collector.unknown.load()};
}

OperationList collect_invalidated_operations(const std::map<std::string, TableSet>& operation_tables,
                                             const TableSet& changed, bool invalidate_all) {
  OperationList out;
  for (const auto& [operation, tables] : operation_tables) {
    bool hit = invalidate_all;
    for (auto it = tables.begin(); !hit && it != tables.end(); ++it) hit = changed.count(*it) > 0;
    if (hit) out.push_back(operation);
  }
  return out;
}

// The caller must hold registry.mutex, as nothing is locked here. A batch of two tables at
// generation 4 raises it once to 5, sets both changed_at entries to 5 and adds one to each
// version. An empty batch leaves the counters alone.
OperationList build_change_events(InvalidationRegistry& registry, const TableSet& changed, bool invalidate_all) {
  if (!changed.empty()) ++registry.generation;
  for (const auto& table : changed) {
    ++registry.table_versions[table];
    registry.changed_at[table] = registry.generation;
  }
  return collect_invalidated_operations(registry.operation_tables, changed, invalidate_all);
}

TableVersions snapshot_table_versions(InvalidationRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  return registry.table_versions;
}

bool record_read_tables(InvalidationRegistry& registry, const std::string& operation_id, const TableVersions& snapshot,
                        const TableSet& touched) {
  std::lock_guard lock(registry.mutex);
  bool stale = false;
  for (const auto& table : touched) {
    auto now = registry.table_versions.find(table);
    auto then = snapshot.find(table);
    bool now_has = now != registry.table_versions.end();
    bool then_has = then != snapshot.end();
    // A table present on one side only was first written after the snapshot, which counts as a
    // change too.
    if (now_has != then_has || (now_has && now->second != then->second)) {
      stale = true;
      break;
    }
  }
  // Recorded even when stale, so later writes to these tables still reach this operation.
  auto& set = registry.operation_tables[operation_id];
  set.insert(touched.begin(), touched.end());
  return stale;
}

std::uint64_t snapshot_generation(InvalidationRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  return registry.generation;
}

bool record_read_tables_since(InvalidationRegistry& registry, const std::string& operation_id,
                              std::uint64_t generation, const TableSet& touched) {
  std::lock_guard lock(registry.mutex);
  bool stale = false;
  if (registry.generation != generation) {
    // all_changed_at covers tables that have no changed_at entry. A read that touched no table is
    // never stale.
    stale = !touched.empty() && registry.all_changed_at > generation;
    for (auto table = touched.begin(); !stale && table != touched.end(); ++table) {
      auto at = registry.changed_at.find(*table);
      // With a snapshot at generation 7, a table last changed at 9 makes the read stale, and one
      // changed at 6 does not.
      stale = at != registry.changed_at.end() && at->second > generation;
    }
  }
  auto& set = registry.operation_tables[operation_id];
  set.insert(touched.begin(), touched.end());
  return stale;
}

OperationList complete_write_and_publish(ChangeCollector& collector, const PublishOrigin& origin, bool invalidate_all,
                                         RealtimeRegistry& realtime, InvalidationRegistry& registry) {
  OperationList list;
  {
    std::lock_guard lock(registry.mutex);
    TableSet changed = take_collected_changes(collector);
    if (every_table_changed(collector)) {
      // Every table the registry knows counts as changed, and so do those it does not yet.
      for (const auto& [table, version] : registry.table_versions) changed.insert(table);
      for (const auto& [operation, tables] : registry.operation_tables) changed.insert(tables.begin(), tables.end());
      invalidate_all = true;
      // From generation 7 this gives 8, and build_change_events then moves on to 9 if any table is
      // known. The mutex is held throughout, so no snapshot can fall between the two.
      registry.all_changed_at = ++registry.generation;
    }
    list = build_change_events(registry, changed, invalidate_all);
  }
  // Published after the registry mutex is released, so readers are not held up by it.
  publish_realtime_changes(realtime, origin, list);
  return list;
}

}  // namespace velmora::db
