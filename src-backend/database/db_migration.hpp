#pragma once

// Schema migrations with backups and progress.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

inline constexpr std::string_view BACKUP_FOLDER_NAME = "database-backups";

enum class DatabaseMigrationStage : std::uint8_t { backing_up = 0, migrating = 1, finalizing = 2, completed = 3, failed = 4 };
std::string_view migration_stage_text(DatabaseMigrationStage stage);

using ProgressSink = std::function<void(DatabaseMigrationStage, std::int64_t from, std::int64_t to, std::int64_t percent)>;
// Rebuilds derived data inside the migration transaction (orders, clients).
using DerivedRefresh = std::function<TextResult<void>(Connection&)>;

struct MigrationScript {
  std::string name;  // asset path
  std::string sql;
};

std::vector<MigrationScript> embedded_migration_scripts();
TextResult<MigrationScript> find_migration_script(std::int64_t from, std::int64_t to);
TextResult<void> check_foreign_keys(Connection& conn);
// Checkpoints and copies the database file to database-backups; gives the copy's path.
TextResult<std::filesystem::path> backup_database_before_migration(Connection& conn,
                                                                   const std::filesystem::path& db_path,
                                                                   std::int64_t from, std::int64_t to);
// Removes every other "pos-v{n}-to-v{n}-{n}.db" copy beside `kept`.
void prune_database_backups(const std::filesystem::path& kept);
// Removes earlier copies of failed attempts from the same source version.
void prune_failed_backups_of_version(const std::filesystem::path& kept, std::int64_t from);
bool is_backup_file_name(std::string_view name);

// A store or tenant whose derived rows are rebuilt after a migration
// (location_name is empty for a tenant).
struct DerivedScopeKey {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
};
using DerivedScopeRebuild = std::function<TextResult<void>(Connection&, const DerivedScopeKey&)>;

// The refresh over every store with orders (pages of 64 keys) and every
// tenant with clients, then `finish` (the unflushed-changes check).
DerivedRefresh make_derived_refresh(DerivedScopeRebuild store_orders, DerivedScopeRebuild tenant_clients,
                                    std::function<TextResult<void>(Connection&)> finish = {});

// The derived rebuild, then the comparison with the target schema.
TextResult<void> refresh_derived_after_migration(Connection& conn, const DerivedRefresh& refresh);

// Brings a version 1..4 database to the current version in one transaction.
TextResult<void> migrate_database(Connection& conn, const std::filesystem::path& db_path, const ProgressSink& progress,
                                  const DerivedRefresh& refresh = {});

// The start-up's planner statistics, "PRAGMA optimize=0x10002;": every table
// whose rows changed tenfold since its analysis, or with an index never
// analyzed, read whole. Run inside the start-up's own transaction, last, so
// that what it writes lands with that commit, once every read of the
// start-up has passed; a page failing its check leaves the file untouched
// (a rollback in WAL mode writes nothing into it). Once committed,
// note_start_statistics: read connections opened before plan with them.
TextResult<void> analyze_at_start(Connection& conn);
void note_start_statistics(Connection& conn);

}  // namespace velmora::db
