#pragma once

// Change hooks on a write connection and the table-version registry behind
// invalidation.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/error.hpp"
#include "database/realtime_registry.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

using TableSet = std::set<std::string>;
using TableVersions = std::map<std::string, std::uint64_t>;

// What reads touched and how often each table was written since start.
struct InvalidationRegistry {
  std::mutex mutex;
  TableVersions table_versions;
  std::map<std::string, TableSet> operation_tables;
  // Raised once per change batch; each table keeps the generation of its last change.
  std::uint64_t generation = 0;
  std::map<std::string, std::uint64_t> changed_at;
  // The last generation whose batch may have changed any table.
  std::uint64_t all_changed_at = 0;
};

// What the hooks noted of one table: its rows changed, and its rows
// inserted less those deleted since the planner refresh last took them
// (take_rows_added).
struct TableRowChanges {
  std::uint64_t changed = 0;
  std::int64_t added = 0;
};

// Tables changed by the current write transaction of one connection: how
// many rows of each (triggers included), and how many times it rolled back.
// A change the hooks failed to note sets `unknown` (no allocation, no lock):
// until the next rollback clears the collector, any table may have changed.
struct ChangeCollector {
  std::mutex mutex;
  std::map<std::string, TableRowChanges, std::less<>> row_changes;
  std::uint64_t rollbacks = 0;
  std::atomic<bool> unknown{false};
  // Test seam: when n > 0, the n-th change noted from now on fails.
  std::atomic<int> fail_note_in{0};
};

// Where a table stands in a collector: equal marks, no row of it changed
// between. An unknown mark equals none.
struct TableChangeMark {
  std::uint64_t row_changes = 0;
  std::uint64_t rollbacks = 0;
  bool unknown = false;
  bool operator==(const TableChangeMark& other) const {
    return !unknown && !other.unknown && row_changes == other.row_changes && rollbacks == other.rollbacks;
  }
};
TableChangeMark table_change_mark(ChangeCollector& collector, std::string_view table);

// The connection carries the collector while the hooks are on (Connection::change_collector).
Result<std::shared_ptr<ChangeCollector>> install_change_hooks(Connection& conn);
Result<void> remove_change_hooks(Connection& conn);
// The tables noted as changed; with every_table_changed true they are not all.
TableSet take_collected_changes(ChangeCollector& collector);
// Calls `each(table, rows)` for every table with rows added or removed since
// the last call, and counts them from zero again.
template <class Each>
void take_rows_added(ChangeCollector& collector, Each&& each) {
  std::lock_guard lock(collector.mutex);
  for (auto& [table, rows] : collector.row_changes) {
    if (rows.added == 0) continue;
    each(table, rows.added);
    rows.added = 0;
  }
}
bool every_table_changed(ChangeCollector& collector);

// Raises the counters of the changed tables; gives the invalidated operations.
OperationList build_change_events(InvalidationRegistry& registry, const TableSet& changed, bool invalidate_all);
OperationList collect_invalidated_operations(const std::map<std::string, TableSet>& operation_tables,
                                             const TableSet& changed, bool invalidate_all);
TableVersions snapshot_table_versions(InvalidationRegistry& registry);
// Records the tables a fresh read touched; true when one changed since the snapshot.
bool record_read_tables(InvalidationRegistry& registry, const std::string& operation_id, const TableVersions& snapshot,
                        const TableSet& touched);
// The generation to give record_read_tables_since: no copy of the versions.
std::uint64_t snapshot_generation(InvalidationRegistry& registry);
// As record_read_tables, with a generation taken before the read.
bool record_read_tables_since(InvalidationRegistry& registry, const std::string& operation_id,
                              std::uint64_t generation, const TableSet& touched);
// After a committed write: counts the changes, publishes the invalidated operations, gives them back.
OperationList complete_write_and_publish(ChangeCollector& collector, const PublishOrigin& origin, bool invalidate_all,
                                         RealtimeRegistry& realtime, InvalidationRegistry& registry);

}  // namespace velmora::db
