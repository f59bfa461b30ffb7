/*
 * Exercises migrations on real database files in temporary folders, along with the schema and host
 * terminal checks that work on the same databases. A test builds a database at a chosen version,
 * opens it through the writer connection, runs the call and then looks at the stored version, the
 * progress reports and the backup folder. Failures are provoked by a refresh that returns an error
 * or by editing the stored version, and error texts are compared because callers receive them as
 * they are.
 */
#include "database/db_migration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"

namespace velmora::db {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

using Report = std::tuple<DatabaseMigrationStage, std::int64_t, std::int64_t, std::int64_t>;

struct Migrations : ::testing::Test {
  TempDir dir;
  std::vector<Report> reports;
  // Captures `this` and appends to `reports`, so reports from several calls in one test add up.
  ProgressSink sink = [this](DatabaseMigrationStage s, std::int64_t f, std::int64_t t, std::int64_t p) {
    reports.emplace_back(s, f, t, p);
  };
  fs::path db_path() { return dir.path / "pos.db"; }
  fs::path backups() { return dir.path / BACKUP_FOLDER_NAME; }
  // With the error code overload a missing folder gives an empty list instead of an exception.
  // Sorting is needed because directory order is unspecified.
  std::vector<std::string> backup_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(backups(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Connection writer() {
    auto h = open_writer_connection(dir.path);
    // A helper that returns a value cannot use ASSERT macros, so a failed open is thrown and
    // GoogleTest reports it as a test failure.
    if (!h) throw std::runtime_error(h.error());
    return std::move(h->connection);
  }
};

TEST_F(Migrations, CreateSchemaOnlyOnEmptyDatabase) {
  testing::make_versioned_database(dir.path, 5);
  Connection conn = writer();
  EXPECT_EQ(*read_schema_version(conn), 5);
  auto again = create_schema(conn);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), SCHEMA_EXISTS_TEXT);
  EXPECT_TRUE(verify_schema_against_target(conn).ok());

  auto mem = Connection::open(":memory:", 6);
  ASSERT_TRUE(mem.ok());
  auto missing = read_schema_version(*mem);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "database is missing schema_version");
  // A single view, without any table, is already enough for create_schema to refuse the database.
  ASSERT_TRUE(mem->exec("CREATE VIEW v AS SELECT 1").ok());
  EXPECT_EQ(create_schema(*mem).error(), SCHEMA_EXISTS_TEXT);
}

TEST(HostTerminal, SingleActiveHostRule) {
  auto row = [](std::string store, std::string id, bool host, bool active) {
    TerminalIdentityRow r;
    r.tax_id = "B1";
    r.store_type = store;
    r.terminal_id = id;
    r.is_host = host;
    r.is_active = active;
    return r;
  };
  struct Case {
    std::vector<TerminalIdentityRow> rows;
    std::optional<std::string> host;
    bool fails;
  };
  // In order: no rows give no host; an inactive host is passed over for the active one; a host
  // that is inactive beside an active non-host gives none, without an error; two active hosts fail
  // even though they belong to different stores.
  const std::vector<Case> cases = {
      {{}, std::nullopt, false},
      {{row("a", "T1", true, false), row("a", "T2", true, true)}, "T2", false},
      {{row("a", "T1", false, true), row("a", "T2", true, false)}, std::nullopt, false},
      {{row("a", "T1", true, true), row("b", "T9", true, true)}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto got = check_single_host_terminal(c.rows);
    ASSERT_EQ(got.ok(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(got.error(), HOST_TERMINAL_TEXT);
      continue;
    }
    // Presence is compared first, so the dereference below happens only where a host is expected.
    EXPECT_EQ(got->has_value(), c.host.has_value());
    if (c.host) {
      EXPECT_EQ((*got)->terminal_id, *c.host);
    }
  }
}

TEST_F(Migrations, HostTerminalLoadsFromDatabase) {
  testing::make_versioned_database(dir.path, 5);
  Connection conn = writer();
  auto host = load_host_terminal(conn);
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host->has_value());
  EXPECT_EQ((*host)->terminal_id, "T1");
  EXPECT_EQ((*host)->api_key, std::string("key-1"));
  // Marks every terminal as host, which breaks the single-host rule. The failure arrives here as a
  // code with a detail, unlike the plain text of check_single_host_terminal.
  ASSERT_TRUE(conn.exec("UPDATE terminals SET is_host = 1").ok());
  auto two = load_host_terminal(conn);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().code, errc::RUNTIME_STATE_INVALID);
  EXPECT_EQ(two.error().detail, std::string(HOST_TERMINAL_TEXT));
}

// At the target version the call returns before its first report and before the backup folder is
// created.
TEST_F(Migrations, CurrentVersionOnlyOptimises) {
  testing::make_versioned_database(dir.path, 5);
  Connection conn = writer();
  ASSERT_TRUE(migrate_database(conn, db_path(), sink).ok());
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(Migrations, OlderDatabasesReachTheTargetWithOneBackup) {
  // Expected percentages for each starting version. From version 2 there are three steps: 15 +
  // 60/6 = 25, 15 + 180/6 = 45 and 15 + 300/6 = 65. From version 4 the single step reports 15 +
  // 60/2 = 45.
  const std::vector<std::pair<int, std::vector<std::int64_t>>> cases = {
      {1, {22, 37, 52, 67}}, {2, {25, 45, 65}}, {4, {45}}};
  for (const auto& [version, percents] : cases) {
    TempDir local;
    testing::make_versioned_database(local.path, version);
    fs::create_directories(local.path / BACKUP_FOLDER_NAME);
    // An older copy and an unrelated file. Success must remove the copy even where the run starts
    // from version 2 or 4, and must leave the file whose name is not a backup name.
    std::ofstream(local.path / BACKUP_FOLDER_NAME / "pos-v1-to-v5-1.db") << "old";
    std::ofstream(local.path / BACKUP_FOLDER_NAME / "notes.txt") << "keep";
    std::vector<Report> got;
    ProgressSink record = [&](DatabaseMigrationStage s, std::int64_t f, std::int64_t t, std::int64_t p) {
      got.emplace_back(s, f, t, p);
    };
    {
      // The handle lives only in this block, so the connection is closed before the backup folder
      // is examined.
      auto h = open_writer_connection(local.path);
      ASSERT_TRUE(h.ok());
      std::int64_t seq_before = *query_int(h->connection, "SELECT max(seq) FROM sqlite_sequence");
      auto migrated = migrate_database(h->connection, local.path / "pos.db", record);
      ASSERT_TRUE(migrated.ok()) << "v" << version << ": " << migrated.error();
      EXPECT_EQ(*read_schema_version(h->connection), 5);
      EXPECT_EQ(*query_int(h->connection, "PRAGMA foreign_keys"), 1);
      // Rebuilding tables must not lower the highest AUTOINCREMENT counter.
      EXPECT_GE(*query_int(h->connection, "SELECT max(seq) FROM sqlite_sequence"), seq_before);
    }
    // One backup report covers the whole span from the old version to 5; after it comes one report
    // for each single step.
    std::vector<Report> want{{DatabaseMigrationStage::backing_up, version, 5, 0}};
    for (std::size_t i = 0; i < percents.size(); ++i) {
      want.emplace_back(DatabaseMigrationStage::migrating, version + i, version + i + 1, percents[i]);
    }
    EXPECT_EQ(got, want) << "v" << version;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(local.path / BACKUP_FOLDER_NAME)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "notes.txt");
    // Only the prefix can be compared, since the name ends in the time of the copy in
    // milliseconds.
    EXPECT_EQ(names[1].rfind("pos-v" + std::to_string(version) + "-to-v5-", 0), 0u) << names[1];
    EXPECT_TRUE(is_backup_file_name(names[1]));
    // The copy is the database before the attempt, under the same key.
    fs::path copy_dir = local.path / "copy";
    fs::create_directories(copy_dir);
    // No WAL file goes along, so the old version has to be readable from this one file.
    fs::copy_file(local.path / BACKUP_FOLDER_NAME / names[1], copy_dir / "pos.db");
    // The database key is derived from this file, so the copied database needs it in the same
    // folder to open.
    fs::copy_file(local.path / KEY_SOURCE_FILE_NAME, copy_dir / KEY_SOURCE_FILE_NAME);
    auto copy = open_reader_connection(copy_dir);
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_EQ(*read_schema_version(copy->connection), version);
  }
}

TEST_F(Migrations, FailedAttemptsRollBackAndKeepOneBackupPerVersion) {
  testing::make_versioned_database(dir.path, 4);
  Connection conn = writer();
  // The refresh runs after all scripts, indexes and triggers, so its failure shows that finished
  // schema work is undone as well.
  DerivedRefresh failing = [](Connection&) -> TextResult<void> { return std::string("derived rebuild failed"); };
  // Repeated on one connection: each attempt needs the one before to have ended its transaction
  // and switched enforcement back on.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto migrated = migrate_database(conn, db_path(), sink, failing);
    ASSERT_FALSE(migrated.ok());
    EXPECT_EQ(migrated.error().rfind("derived rebuild failed; database backup created at " + backups().string(), 0), 0u)
        << migrated.error();
    EXPECT_EQ(*read_schema_version(conn), 4);
    EXPECT_EQ(*query_int(conn, "PRAGMA foreign_keys"), 1);
    EXPECT_TRUE(conn.autocommit());
    // Each failed attempt keeps its own copy and removes the one before, so the count stays at
    // one.
    EXPECT_EQ(backup_names().size(), 1u);
  }
}

TEST_F(Migrations, UnknownVersionFailsWithMissingScript) {
  testing::make_versioned_database(dir.path, 5);
  Connection conn = writer();
  ASSERT_TRUE(conn.exec("UPDATE schema_version SET version = 0").ok());
  auto migrated = migrate_database(conn, db_path(), sink);
  ASSERT_FALSE(migrated.ok());
  // The copy is made before the first script is looked up, so even this error names a backup.
  EXPECT_EQ(migrated.error().rfind("missing migration SQL for v0000_v0001; database backup created at ", 0), 0u);
  EXPECT_EQ(*read_schema_version(conn), 0);
}

TEST_F(Migrations, VerificationNamesTheFirstDifference) {
  testing::make_versioned_database(dir.path, 5);
  Connection conn = writer();
  ASSERT_TRUE(conn.exec("CREATE TABLE leftover_work (x)").ok());
  EXPECT_EQ(verify_schema_against_target(conn).error(), "database schema version 5 has retired table leftover_work");
  // Recreates the table with a default on applied_at as the only difference in its columns. It
  // stays empty, so the version 5 in the message below is not read from it.
  ASSERT_TRUE(conn.exec("DROP TABLE leftover_work; PRAGMA foreign_keys = OFF; DROP TABLE schema_version;"
                        "CREATE TABLE schema_version (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER "
                        "NOT NULL, applied_at TEXT NOT NULL DEFAULT 'x')")
                  .ok());
  EXPECT_EQ(verify_schema_against_target(conn).error(),
            "database schema version 5 differs from the target in table schema_version: found "
            "Some([(\"id\", \"INTEGER\", false, None, 1, 0), (\"version\", \"INTEGER\", true, None, 0, 0), "
            "(\"applied_at\", \"TEXT\", true, Some(\"'x'\"), 0, 0)]), expected "
            "[(\"id\", \"INTEGER\", false, None, 1, 0), (\"version\", \"INTEGER\", true, None, 0, 0), "
            "(\"applied_at\", \"TEXT\", true, None, 0, 0)]");
}

// The 130 stores make pages of 64, 64 and 2, and a fourth, empty page ends the walk.
TEST_F(Migrations, DerivedRefreshVisitsStoresInPagesAndTenants) {
  testing::make_versioned_database(dir.path, 5);
  Connection conn = writer();
  // Two rows per store in a stand-in orders table.
  auto made = conn.exec("CREATE TEMP TABLE orders (tax_id, store_type, location_name);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130) "
                        "INSERT INTO temp.orders SELECT 'B1', 'laundry', printf('L%03d', i) FROM n;"
                        "INSERT INTO temp.orders SELECT * FROM temp.orders;");
  ASSERT_TRUE(made.ok()) << made.error();
  std::vector<std::string> stores;
  std::vector<std::string> tenants;
  auto refresh = make_derived_refresh(
      [&](Connection&, const DerivedScopeKey& k) -> TextResult<void> {
        stores.push_back(k.location_name);
        return {};
      },
      [&](Connection&, const DerivedScopeKey& k) -> TextResult<void> {
        tenants.push_back(k.tax_id + "/" + k.store_type + "/" + k.location_name);
        return {};
      });
  ASSERT_TRUE(refresh(conn).ok());
  ASSERT_EQ(stores.size(), 130u);
  EXPECT_EQ(stores[0], "L001");
  // The first key of the second page: nothing is lost or repeated after L064.
  EXPECT_EQ(stores[64], "L065");
  EXPECT_EQ(stores[129], "L130");
  // Tenants come from the real clients table, and the trailing slash shows the empty
  // location_name.
  EXPECT_EQ(tenants, (std::vector<std::string>{"B11111111/laundry/"}));
}

}  // namespace
}  // namespace velmora::db
