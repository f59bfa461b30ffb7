/*
 * Upgrades an older database file to the target schema one version at a time, keeping a file copy
 * to fall back on. migrate_database reads the stored version, copies the file, switches foreign
 * key enforcement off and then runs the scripts, the derived rebuild and the checks inside one
 * transaction, so the file ends at either the old version or the finished new one. Errors that
 * occur after the copy carry its path in their text. Earlier copies are pruned last, when the
 * outcome is known. The planner statistics functions at the end do not take part in that sequence.
 */
#include "database/db_migration.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

#include "database/db_schema.hpp"
#include "database/entry_transaction.hpp"
#include "base/log.hpp"
#include "schema/schema_sql.hpp"

namespace velmora::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view LOG_TARGET = "velmora_pos_backend::runtime::migration";

// Pads to at least four digits to match the script names: 1 gives "0001", and a longer number is
// not cut.
std::string four_digits(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(n));
  return buf;
}

// Moves `i` past a run of ASCII digits and answers whether there was at least one, so a name with
// an empty number is refused.
bool digits(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

// Moves `i` only on a match. `i` must not exceed s.size(), because substr throws beyond it;
// neither helper moves it further than that.
bool literal(std::string_view s, std::size_t& i, std::string_view lit) {
  if (s.substr(i, lit.size()) != lit) return false;
  i += lit.size();
  return true;
}

// "pos-v{from}-to-v" prefix of backups taken from one source version.
std::string backup_prefix(std::int64_t from) { return "pos-v" + std::to_string(from) + "-to-v"; }

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Failures are logged and not returned, so a copy that cannot be deleted does not turn a finished
// migration into an error.
void remove_backups(const fs::path& kept, const std::function<bool(const std::string&)>& matches) {
  std::error_code ec;
  const fs::path dir = kept.parent_path();
  fs::directory_iterator it(dir, ec);
  if (ec) {
    logging::warn(LOG_TARGET, "failed to list database backups", {{"dir", dir.string()}, {"error", ec.message()}});
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      logging::warn(LOG_TARGET, "failed to read a database backup entry",
                    {{"dir", dir.string()}, {"error", ec.message()}});
      break;
    }
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    // The name test comes first, so whatever `matches` accepts, files that are not backups stay.
    // The comparison with `kept` works because `dir` is its own parent path, which gives both
    // paths the same spelling.
    if (!is_backup_file_name(name) || !matches(name) || path == kept) continue;
    std::error_code rm;
    fs::remove(path, rm);
    if (rm) {
      logging::warn(LOG_TARGET, "failed to remove an earlier database backup",
                    {{"path", path.string()}, {"error", rm.message()}});
    }
  }
}

}  // namespace

std::string_view migration_stage_text(DatabaseMigrationStage stage) {
  switch (stage) {
    case DatabaseMigrationStage::backing_up: return "backing_up";
    case DatabaseMigrationStage::migrating: return "migrating";
    case DatabaseMigrationStage::finalizing: return "finalizing";
    case DatabaseMigrationStage::completed: return "completed";
    case DatabaseMigrationStage::failed: return "failed";
  }
  // Reached only for a value outside the enum. The switch has no default label, so a compiler can
  // warn when a new stage is not handled.
  return "failed";
}

std::vector<MigrationScript> embedded_migration_scripts() {
  std::vector<MigrationScript> out;
  for (const auto& m : schema::migrations()) out.push_back(MigrationScript{std::string(m.asset_path), std::string(m.sql)});
  return out;
}

// Compares only up to the double underscore, which leaves the rest of the file name free: the step
// from 1 to 2 looks for a name starting "schema/database/migrations/v0001_v0002__".
TextResult<MigrationScript> find_migration_script(std::int64_t from, std::int64_t to) {
  const std::string prefix = "schema/database/migrations/v" + four_digits(from) + "_v" + four_digits(to) + "__";
  for (auto& script : embedded_migration_scripts()) {
    if (script.name.rfind(prefix, 0) == 0) return script;
  }
  return "missing migration SQL for v" + four_digits(from) + "_v" + four_digits(to);
}

TextResult<void> check_foreign_keys(Connection& conn) {
  VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, "PRAGMA foreign_key_check"));
  VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return {};
  return "foreign key check failed: table=" + st.column_text(0) +
         ", rowid=" + (st.column_is_null(1) ? std::string("NULL") : std::to_string(st.column_int(1))) +
         ", parent=" + st.column_text(2) + ", fkid=" + std::to_string(st.column_int(3));
}

// Accepts "pos-v1-to-v5-1.db". The final length check refuses anything after the suffix, such as
// "pos-v1-to-v5-1.db-wal".
bool is_backup_file_name(std::string_view name) {
  std::size_t i = 0;
  return literal(name, i, "pos-v") && digits(name, i) && literal(name, i, "-to-v") && digits(name, i) &&
         literal(name, i, "-") && digits(name, i) && literal(name, i, ".db") && i == name.size();
}

TextResult<fs::path> backup_database_before_migration(Connection& conn, const fs::path& db_path, std::int64_t from,
                                                      std::int64_t to) {
  const fs::path dir = db_path.parent_path();
  if (dir.empty()) return "database path has no parent: " + db_path.string();
  // Only the main file is copied below, so committed pages still in the WAL have to be moved into
  // it first. SQLite cannot checkpoint from inside a transaction, so `conn` must have none open.
  VELMORA_TRY(conn.exec("PRAGMA wal_checkpoint(TRUNCATE);"));
  const fs::path folder = dir / BACKUP_FOLDER_NAME;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "failed to create " + folder.string() + ": " + ec.message();
  const fs::path backup =
      folder / ("pos-v" + std::to_string(from) + "-to-v" + std::to_string(to) + "-" + std::to_string(now_millis()) + ".db");
  fs::copy_file(db_path, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return "failed to copy " + db_path.string() + " to " + backup.string() + ": " + ec.message();
  return backup;
}

void prune_database_backups(const fs::path& kept) {
  remove_backups(kept, [](const std::string&) { return true; });
}

void prune_failed_backups_of_version(const fs::path& kept, std::int64_t from) {
  // The prefix runs through "-to-v", so version 1 does not also match copies from version 10.
  const std::string prefix = backup_prefix(from);
  remove_backups(kept, [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
}

namespace {

// Walks the stores by key instead of by offset: each query starts strictly after the last key of
// the page before. The comparison and the ORDER BY must name the same columns in the same order,
// or stores would be skipped or repeated.
TextResult<void> rebuild_store_pages(Connection& conn, const DerivedScopeRebuild& rebuild) {
  std::optional<DerivedScopeKey> last;
  while (true) {
    std::string sql = "SELECT DISTINCT tax_id,store_type,location_name FROM orders";
    std::vector<SqlValue> params;
    if (last) {
      sql += " WHERE (tax_id,store_type,location_name) > (?1,?2,?3)";
      params = {last->tax_id, last->store_type, last->location_name};
    }
    sql += " ORDER BY tax_id,store_type,location_name LIMIT 64";
    VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, sql));
    VELMORA_TRY(st.bind_all(params));
    // The page is read to its end before any rebuild runs, so a rebuild may write to orders
    // without disturbing a half-read query.
    std::vector<DerivedScopeKey> page;
    while (true) {
      VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) break;
      page.push_back(DerivedScopeKey{st.column_text(0), st.column_text(1), st.column_text(2)});
    }
    if (page.empty()) return {};
    for (const auto& key : page) VELMORA_TRY(rebuild(conn, key));
    last = page.back();
  }
}

TextResult<void> rebuild_tenants(Connection& conn, const DerivedScopeRebuild& rebuild) {
  std::vector<DerivedScopeKey> tenants;
  {
    VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, "SELECT DISTINCT tax_id,store_type FROM clients "
                                                                    "ORDER BY tax_id,store_type"));
    while (true) {
      VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) break;
      tenants.push_back(DerivedScopeKey{st.column_text(0), st.column_text(1), ""});
    }
  }
  // The block above has closed its statement by now, so no read of clients is open while the
  // rebuilds write.
  for (const auto& key : tenants) VELMORA_TRY(rebuild(conn, key));
  return {};
}

}  // namespace

// The returned function owns its callbacks, but anything they capture by reference must outlive
// it. An empty callback is skipped, and the first failure stops the rest.
DerivedRefresh make_derived_refresh(DerivedScopeRebuild store_orders, DerivedScopeRebuild tenant_clients,
                                    std::function<TextResult<void>(Connection&)> finish) {
  return [store_orders = std::move(store_orders), tenant_clients = std::move(tenant_clients),
          finish = std::move(finish)](Connection& conn) -> TextResult<void> {
    if (store_orders) VELMORA_TRY(rebuild_store_pages(conn, store_orders));
    if (tenant_clients) VELMORA_TRY(rebuild_tenants(conn, tenant_clients));
    if (finish) VELMORA_TRY(finish(conn));
    return {};
  };
}

// The schema comparison runs even without a refresh. Within a migration it comes before COMMIT, so
// a difference undoes the whole attempt.
TextResult<void> refresh_derived_after_migration(Connection& conn, const DerivedRefresh& refresh) {
  if (refresh) VELMORA_TRY(refresh(conn));
  return verify_schema_against_target(conn);
}

namespace {

// Keeps AUTOINCREMENT from handing out old ids again after a script has rebuilt a table. If 40 was
// saved and the rebuilt table stands at 37, it is raised to 40, so 38 to 40 are not reused.
TextResult<void> restore_sequences(Connection& conn, const std::vector<std::pair<std::string, std::int64_t>>& seqs) {
  for (const auto& [name, seq] : seqs) {
    std::vector<SqlValue> params{name, seq};
    // Adds a missing row only for a table that still exists. The NOT EXISTS test is needed because
    // sqlite_sequence has no unique key on name.
    VELMORA_TRY(execute(conn,
                        "INSERT INTO sqlite_sequence(name, seq) "
                        "SELECT ?1, ?2 WHERE EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1) "
                        "AND NOT EXISTS(SELECT 1 FROM sqlite_sequence WHERE name=?1)",
                        params));
    // Only ever raises the counter, as the scripts or the refresh may have moved it past the saved
    // value.
    VELMORA_TRY(execute(conn, "UPDATE sqlite_sequence SET seq=?2 WHERE name=?1 AND seq < ?2", params));
  }
  return {};
}

// An early return leaves the transaction open; the caller has to roll it back.
TextResult<void> migrate_in_transaction(Connection& conn, std::int64_t version, const ProgressSink& progress,
                                        const DerivedRefresh& refresh) {
  const std::int64_t target = schema::TARGET_SCHEMA_VERSION;
  VELMORA_TRY(conn.exec("BEGIN DEFERRED"));
  std::vector<std::pair<std::string, std::int64_t>> sequences;
  {
    // Read before the first script, since dropping a table also deletes its row here.
    VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, "SELECT name, seq FROM sqlite_sequence"));
    while (true) {
      VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) break;
      sequences.emplace_back(st.column_text(0), st.column_int(1));
    }
  }
  const std::int64_t total = std::max<std::int64_t>(target - version, 1);
  for (std::int64_t to = version + 1; to <= target; ++to) {
    const std::int64_t from = to - 1;
    VELMORA_ASSIGN_OR_RETURN(MigrationScript script, find_migration_script(from, to));
    const std::int64_t done = from - version;
    // Gives the middle of each step's share of the range 15 to 75. From version 1 to 5, total is 4
    // and the steps report 22, 37, 52 and 67 after integer division.
    if (progress) progress(DatabaseMigrationStage::migrating, from, to, 15 + (60 + 120 * done) / (2 * total));
    auto applied = conn.exec(script.sql);
    if (!applied) return "failed to apply " + script.name + ": " + applied.error();
  }
  // Dropping a table takes its indexes and triggers along, so both sets are applied after the last
  // script and before the schema comparison.
  VELMORA_TRY(conn.exec(schema::indexes_sql()));
  VELMORA_TRY(conn.exec(schema::triggers_sql()));
  VELMORA_TRY(refresh_derived_after_migration(conn, refresh));
  VELMORA_TRY(restore_sequences(conn, sequences));
  // Enforcement is off throughout, so this check stands in for it and must follow the last change
  // to the data.
  VELMORA_TRY(check_foreign_keys(conn));
  VELMORA_TRY(execute(conn,
                      "INSERT INTO schema_version (id, version, applied_at) VALUES (1, ?1, CURRENT_TIMESTAMP) "
                      "ON CONFLICT(id) DO UPDATE SET version = excluded.version, applied_at = CURRENT_TIMESTAMP",
                      {target}));
  return conn.exec("COMMIT");
}

}  // namespace

// A database at or above the target is left alone, with no copy and no progress report. `conn`
// must be outside a transaction.
TextResult<void> migrate_database(Connection& conn, const fs::path& db_path, const ProgressSink& progress,
                                  const DerivedRefresh& refresh) {
  VELMORA_ASSIGN_OR_RETURN(std::int64_t version, read_schema_version(conn));
  const std::int64_t target = schema::TARGET_SCHEMA_VERSION;
  if (version < target) {
    if (progress) progress(DatabaseMigrationStage::backing_up, version, target, 0);
    VELMORA_ASSIGN_OR_RETURN(fs::path backup, backup_database_before_migration(conn, db_path, version, target));
    auto fk_off = conn.exec("PRAGMA foreign_keys = OFF;");
    if (!fk_off) {
      prune_failed_backups_of_version(backup, version);
      return fk_off.error() + "; database backup created at " + backup.string();
    }
    auto migrated = migrate_in_transaction(conn, version, progress, refresh);
    // Some SQLite errors end the transaction by themselves, and BEGIN itself may have failed;
    // autocommit tells whether there is still something to roll back.
    if (!migrated && !conn.autocommit()) (void)conn.exec("ROLLBACK");
    auto fk_on = conn.exec("PRAGMA foreign_keys = ON;");
    if (migrated && fk_on) {
      prune_database_backups(backup);
    } else {
      // A failed attempt keeps its own copy; earlier copies of the same
      // source version add nothing and are removed, so retries cannot fill the disk.
      prune_failed_backups_of_version(backup, version);
      std::string error = migrated ? fk_on.error() : migrated.error();
      if (!migrated && !fk_on) error += "; failed to restore foreign key enforcement: " + fk_on.error();
      return error + "; database backup created at " + backup.string();
    }
  }
  return {};
}

// Neither begins nor commits, so the result stands or falls with the caller's open transaction.
TextResult<void> analyze_at_start(Connection& conn) { return conn.exec("PRAGMA optimize=0x10002;"); }

void note_start_statistics(Connection& conn) {
  // Read connections opened before this plan with what they loaded then.
  note_planner_statistics_changed();
  note_planner_statistics_loaded(conn);
}

}  // namespace velmora::db
