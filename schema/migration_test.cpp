// Older databases (versions 1 to 4, built from a version 5 database by the
// fixture scripts in testdata/) migrate to exactly the version 5 schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "schema/schema_model.hpp"
#include "schema/schema_sql.hpp"
#include "schema/test_db.hpp"

namespace velmora::schema {
namespace {

using testing::Db;
using testing::Row;

std::string read_testdata(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/schema/testdata/" + name);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A version 5 database with a few rows in every table, turned back into the
// shape and data of `version`; AUTOINCREMENT counters are raised above the
// rows so that a lost counter shows.
void build_database(Db& db, int version) {
  ASSERT_EQ(db.exec("PRAGMA foreign_keys = ON"), "");
  ASSERT_EQ(testing::create_v5(db), "");
  ASSERT_EQ(db.exec(read_testdata("rows_v5.sql")), "");
  ASSERT_TRUE(db.query("PRAGMA foreign_key_check").empty());
  ASSERT_EQ(db.exec("PRAGMA foreign_keys = OFF"), "");
  ASSERT_EQ(db.exec("BEGIN"), "");
  for (int v = 5; v > version; --v) {
    std::string name = "down_v" + std::to_string(v) + "_v" + std::to_string(v - 1) + ".sql";
    ASSERT_EQ(db.exec(read_testdata(name)), "") << name;
  }
  ASSERT_EQ(db.exec("UPDATE sqlite_sequence SET seq = seq + 50"), "");
  ASSERT_EQ(db.exec("COMMIT"), "");
  ASSERT_EQ(db.exec("PRAGMA foreign_keys = ON"), "");
  EXPECT_EQ(db.one("SELECT version FROM schema_version WHERE id = 1"), std::to_string(version));
}

// The migration steps the database runtime runs, without backup and derived
// refresh: scripts, index and trigger files, counters, foreign key check,
// version row.
std::string migrate(Db& db) {
  int version = std::stoi(db.one("SELECT version FROM schema_version WHERE id = 1"));
  if (auto err = db.exec("PRAGMA foreign_keys = OFF"); !err.empty()) return err;
  if (auto err = db.exec("BEGIN DEFERRED"); !err.empty()) return err;
  auto counters = db.query("SELECT name, seq FROM sqlite_sequence");
  auto fail = [&](const std::string& err) {
    db.exec("ROLLBACK");
    db.exec("PRAGMA foreign_keys = ON");
    return err;
  };
  for (int to = version + 1; to <= TARGET_SCHEMA_VERSION; ++to) {
    const Migration* step = find_migration(to - 1, to);
    if (!step) return fail("missing migration SQL");
    if (auto err = db.exec(std::string(step->sql)); !err.empty()) {
      return fail("failed to apply " + std::string(step->asset_path) + ": " + err);
    }
  }
  for (auto sql : {indexes_sql(), triggers_sql()}) {
    if (auto err = db.exec(std::string(sql)); !err.empty()) return fail(err);
  }
  for (auto& c : counters) {
    std::string name = "'" + *c[0] + "'";
    db.exec("INSERT INTO sqlite_sequence(name, seq) SELECT " + name + ", " + *c[1] +
            " WHERE EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=" + name +
            ") AND NOT EXISTS(SELECT 1 FROM sqlite_sequence WHERE name=" + name + ")");
    db.exec("UPDATE sqlite_sequence SET seq=" + *c[1] + " WHERE name=" + name + " AND seq < " + *c[1]);
  }
  if (auto rows = db.query("PRAGMA foreign_key_check"); !rows.empty()) {
    return fail("foreign key check failed: table=" + rows[0][0].value_or("NULL"));
  }
  if (auto err = db.exec("INSERT INTO schema_version (id, version, applied_at) VALUES (1, 5, CURRENT_TIMESTAMP) "
                         "ON CONFLICT(id) DO UPDATE SET version = excluded.version, applied_at = CURRENT_TIMESTAMP");
      !err.empty()) {
    return fail(err);
  }
  if (auto err = db.exec("COMMIT"); !err.empty()) return fail(err);
  return db.exec("PRAGMA foreign_keys = ON");
}

using Description = std::map<std::string, std::vector<Row>>;

// Columns of every table as the schema verification compares them.
Description describe(Db& db) {
  Description d;
  for (auto& r : db.query("SELECT m.name, c.name, c.type, c.\"notnull\", c.dflt_value, c.pk, c.hidden "
                          "FROM sqlite_schema AS m JOIN pragma_table_xinfo(m.name) AS c "
                          "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, c.cid")) {
    d[*r[0]].push_back(Row(r.begin() + 1, r.end()));
  }
  return d;
}

std::vector<Row> objects(Db& db, const std::string& type) {
  return db.query("SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = '" + type + "' ORDER BY name");
}

std::string text(const std::vector<Row>& rows) {
  std::string out;
  for (auto& r : rows) {
    for (auto& v : r) out += v.value_or("NULL") + "|";
    out += "\n";
  }
  return out;
}

std::map<std::string, long> row_counts(Db& db) {
  std::map<std::string, long> counts;
  for (const TableDef& t : tables()) {
    counts[std::string(t.name)] = std::stol(db.one("SELECT count(*) FROM \"" + std::string(t.name) + "\""));
  }
  return counts;
}

class MigrationTest : public ::testing::TestWithParam<int> {};

TEST_P(MigrationTest, ReachesTheFreshSchemaAndKeepsRows) {
  const int from = GetParam();
  Db fresh;
  ASSERT_EQ(testing::create_v5(fresh), "");
  ASSERT_EQ(fresh.exec(read_testdata("rows_v5.sql")), "");
  const auto seed_counts = row_counts(fresh);

  Db db;
  build_database(db, from);
  if (HasFatalFailure()) return;
  std::filesystem::create_directories(std::string(VELMORA_BINARY_DIR) + "/schema/testdata");
  std::string copy = std::string(VELMORA_BINARY_DIR) + "/schema/testdata/pos-v" + std::to_string(from) + ".db";
  std::filesystem::remove(copy);
  EXPECT_EQ(db.exec("VACUUM INTO '" + copy + "'"), "");
  auto counters_before = db.query("SELECT name, seq FROM sqlite_sequence ORDER BY name");

  ASSERT_EQ(migrate(db), "");

  // Exactly the fresh schema: columns, indexes, triggers.
  auto want = describe(fresh), got = describe(db);
  for (auto& [table, cols] : want) {
    ASSERT_TRUE(got.count(table)) << "missing table " << table;
    EXPECT_EQ(text(got[table]), text(cols)) << "table " << table;
  }
  for (auto& [table, cols] : got) EXPECT_TRUE(want.count(table)) << "retired table " << table;
  EXPECT_EQ(text(objects(db, "index")), text(objects(fresh, "index")));
  EXPECT_EQ(text(objects(db, "trigger")), text(objects(fresh, "trigger")));
  EXPECT_EQ(db.one("SELECT version FROM schema_version WHERE id = 1"), "5");
  EXPECT_TRUE(db.query("PRAGMA foreign_key_check").empty());
  EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");

  // AUTOINCREMENT counters are never lowered.
  for (auto& c : counters_before) {
    EXPECT_GE(std::stol(db.one("SELECT seq FROM sqlite_sequence WHERE name = '" + *c[0] + "'")), std::stol(*c[1]))
        << *c[0];
  }

  // Rows survive; tables that came with later versions start as the steps say.
  std::map<std::string, long> expected = seed_counts;
  expected["recorded_operations"] = 0;
  if (from == 1) {
    for (auto t : {"query_order_groups", "query_order_documents", "ticket_departures", "held_orders",
                   "cash_sessions", "cash_movements", "terminal_cash_registers"}) {
      expected[t] = 0;
    }
    expected["catalog_translations"] = 1;  // the item's Chinese name
  }
  EXPECT_EQ(row_counts(db), expected);
}

INSTANTIATE_TEST_SUITE_P(FromVersion, MigrationTest, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace velmora::schema
