// Older databases (versions 1 to 4, built from a version 5 database by the
// fixture scripts in testdata/) migrate to exactly the version 5 schema.
#include <gtest/gtest.h>

#include <map>

#include "schema/schema_model.hpp"
#include "schema/schema_sql.hpp"
#include "schema/test_db.hpp"
#include "schema/testdata/schema_fixture.hpp"

namespace velmora::schema {
namespace {

using testing::Db;
using testing::Row;

// Fills an open database with the fixture rows of one version, then confirms the recorded version.
// An ASSERT in a void helper returns only from the helper, so the calling test has to check
// HasFatalFailure before relying on the data.
void build_database(Db& db, int version) {
  ASSERT_EQ(fixture::build_database(db.handle(), version), "");
  EXPECT_EQ(db.one("SELECT version FROM schema_version WHERE id = 1"), std::to_string(version));
  // SQLite keeps this setting per connection, not in the database, so it is checked on the handle
  // the test goes on using.
  EXPECT_EQ(db.one("PRAGMA foreign_keys"), "1");
}

// The migration steps the database runtime runs, without backup and derived
// refresh: scripts, index and trigger files, counters, foreign key check,
// version row.
std::string migrate(Db& db) {
  int version = std::stoi(db.one("SELECT version FROM schema_version WHERE id = 1"));
  if (auto err = db.exec("PRAGMA foreign_keys = OFF"); !err.empty()) return err;
  if (auto err = db.exec("BEGIN DEFERRED"); !err.empty()) return err;
  // Saved before any step runs, since dropping an AUTOINCREMENT table also removes its
  // sqlite_sequence row.
  auto counters = db.query("SELECT name, seq FROM sqlite_sequence");
  auto fail = [&](const std::string& err) {
    db.exec("ROLLBACK");
    db.exec("PRAGMA foreign_keys = ON");
    return err;
  };
  // Goes up one version at a time: a database at 3 with target 5 runs 3 to 4, then 4 to 5. One
  // already at the target runs no step.
  for (int to = version + 1; to <= TARGET_SCHEMA_VERSION; ++to) {
    const Migration* step = find_migration(to - 1, to);
    if (!step) return fail("missing migration SQL");
    if (auto err = db.exec(std::string(step->sql)); !err.empty()) {
      return fail("failed to apply " + std::string(step->asset_path) + ": " + err);
    }
  }
  // Runs after the steps because dropping a table drops its indexes and triggers too.
  for (auto sql : {indexes_sql(), triggers_sql()}) {
    if (auto err = db.exec(std::string(sql)); !err.empty()) return fail(err);
  }
  // Puts back the saved counters without lowering one. The INSERT covers a table that still exists
  // but has no counter row, and retired tables are skipped. The UPDATE raises a counter that fell:
  // with 58 saved and 8 after a rebuild, it becomes 58 and the next id is 59.
  for (auto& c : counters) {
    std::string name = "'" + *c[0] + "'";
    db.exec("INSERT INTO sqlite_sequence(name, seq) SELECT " + name + ", " + *c[1] +
            " WHERE EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=" + name +
            ") AND NOT EXISTS(SELECT 1 FROM sqlite_sequence WHERE name=" + name + ")");
    db.exec("UPDATE sqlite_sequence SET seq=" + *c[1] + " WHERE name=" + name + " AND seq < " + *c[1]);
  }
  // Enforcement was off during the steps, so broken references show up only here, while a rollback
  // is still possible. The first column of a violation is the child table's name.
  if (auto rows = db.query("PRAGMA foreign_key_check"); !rows.empty()) {
    return fail("foreign key check failed: table=" + rows[0][0].value_or("NULL"));
  }
  // Written in the same transaction as the steps, so the version and the schema change together or
  // not at all.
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
  // Keyed by table name, which is cut from each stored row. Rows follow cid, so a column in a
  // different position counts as a difference, and table_xinfo also reports hidden and generated
  // columns.
  Description d;
  for (auto& r : db.query("SELECT m.name, c.name, c.type, c.\"notnull\", c.dflt_value, c.pk, c.hidden "
                          "FROM sqlite_schema AS m JOIN pragma_table_xinfo(m.name) AS c "
                          "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, c.cid")) {
    d[*r[0]].push_back(Row(r.begin() + 1, r.end()));
  }
  return d;
}

// The sql column is NULL for indexes SQLite creates itself for UNIQUE or PRIMARY KEY constraints.
std::vector<Row> objects(Db& db, const std::string& type) {
  return db.query("SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = '" + type + "' ORDER BY name");
}

// Flattens rows to one line each, so a failed comparison prints readable text and NULL values stay
// visible.
std::string text(const std::vector<Row>& rows) {
  std::string out;
  for (auto& r : rows) {
    for (auto& v : r) out += v.value_or("NULL") + "|";
    out += "\n";
  }
  return out;
}

// Counts the tables of the current schema definition, so the database must already have them all.
// That is why an older database is counted only after migrating.
std::map<std::string, long> row_counts(Db& db) {
  std::map<std::string, long> counts;
  for (const TableDef& t : tables()) {
    counts[std::string(t.name)] = std::stol(db.one("SELECT count(*) FROM \"" + std::string(t.name) + "\""));
  }
  return counts;
}

// The parameter is the version the migration starts from.
class MigrationTest : public ::testing::TestWithParam<int> {};

TEST_P(MigrationTest, ReachesTheFreshSchemaAndKeepsRows) {
  const int from = GetParam();
  // One database supplies the expected schema, the other the row counts of the fixture built
  // directly at version 5.
  Db fresh, seeded;
  ASSERT_EQ(testing::create_v5(fresh), "");
  build_database(seeded, 5);
  const auto seed_counts = row_counts(seeded);

  Db db;
  build_database(db, from);
  if (HasFatalFailure()) return;
  auto counters_before = db.query("SELECT name, seq FROM sqlite_sequence ORDER BY name");

  ASSERT_EQ(migrate(db), "");

  // Exactly the fresh schema: columns, indexes, triggers.
  auto want = describe(fresh), got = describe(db);
  for (auto& [table, cols] : want) {
    ASSERT_TRUE(got.count(table)) << "missing table " << table;
    EXPECT_EQ(text(got[table]), text(cols)) << "table " << table;
  }
  // The reverse check catches tables a step should have dropped.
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
  // Assigning here replaces the count taken from the version 5 fixture, as version 1 has no rows
  // to carry into these tables.
  if (from == 1) {
    for (auto t : {"query_order_groups", "query_order_documents", "ticket_departures", "held_orders",
                   "cash_sessions", "cash_movements", "terminal_cash_registers"}) {
      expected[t] = 0;
    }
    expected["catalog_translations"] = 1;  // the item's Chinese name
  }
  EXPECT_EQ(row_counts(db), expected);

  // What each step does to the data it finds.
  const std::string centro = "tax_id = 'B11111111' AND store_type = 'laundry' AND location_name = 'Centro'";
  EXPECT_EQ(db.one("SELECT open_order_id FROM garment_photos WHERE open_order_item_id = 1"),
            "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(db.one("SELECT source_open_order_id FROM order_items WHERE order_item_id = 1"),
            "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(db.one("SELECT source_open_order_id FROM order_items WHERE order_item_id = 2"),
            from == 1 ? "<null>" : "legacy-Centro-5");
  // In SQL, joining with NULL gives NULL, so this also fails if one of the three columns is unset.
  EXPECT_EQ(db.one("SELECT label_total || '/' || first_label_number || '/' || last_label_number FROM open_orders "
                   "JOIN open_order_items USING (open_order_id) WHERE open_order_item_id = 1"),
            "0/1/1");
  // From version 1 this table is expected to be empty, so there is no departure to look up.
  if (from >= 2) {
    EXPECT_EQ(db.one("SELECT open_order_id FROM ticket_departures WHERE " + centro + " AND ticket_number = 5"),
              "legacy-Centro-5");
  }
  if (from >= 2 && from <= 3) {
    EXPECT_EQ(db.one("SELECT coalesce(terminal_id, 'none') FROM cash_movements WHERE cash_movement_id = 8"), "none");
    EXPECT_EQ(db.one("SELECT delivery_address FROM open_orders WHERE ticket_number = 7"), "Calle Mayor 1");
    EXPECT_EQ(db.one("SELECT draft FROM held_orders"),
              "{\"delivery_date\":null,\"is_home_delivery\":true,\"delivery_address\":\"Avenida del Mar 7\","
              "\"notes\":null,\"items\":[]}");
  }
  if (from >= 2 && from <= 3) {
    // A table rebuilt by a step keeps numbering above every id it ever gave.
    ASSERT_EQ(db.exec("INSERT INTO cash_movements (tax_id, store_type, location_name, cash_session_id, "
                      "movement_type, amount, worker_id, created_at) VALUES ('B11111111', 'laundry', 'Centro', 1, "
                      "'pay_in', 100, 1, '2025-01-11T09:00:00Z')"),
              "");
    // The insert leaves the id to SQLite. Had the counter dropped back to the highest surviving
    // row, the new id could be 58 or lower.
    EXPECT_GT(std::stol(db.one("SELECT max(cash_movement_id) FROM cash_movements")), 58);
  }
  if (from <= 2) {
    EXPECT_EQ(db.one("SELECT coalesce(icon, 'none') FROM items WHERE item_id = 1"), "none");
    // The inner ORDER BY fixes the order in which the values are joined.
    EXPECT_EQ(db.one("SELECT group_concat(value, ',') FROM (SELECT value FROM terminal_settings "
                     "ORDER BY terminal_id, key)"),
              "44,mona_sans,52");
    EXPECT_EQ(db.one("SELECT count(*) FROM store_settings WHERE key = 'custom_amount_name'"), "0");
    EXPECT_EQ(db.one("SELECT coalesce(ready_at, 'none') FROM open_orders WHERE ticket_number = 7"),
              from == 2 ? "2025-01-10 10:00:00" : "none");
  }
  if (from == 1) {
    // The name comes from the name_zh column that items has in version 1.
    EXPECT_EQ(db.one("SELECT target_type || ':' || target_id || ':' || language || ':' || name "
                     "FROM catalog_translations"),
              "item:1:cn:衬衫");
    EXPECT_EQ(db.one("SELECT value FROM global_settings WHERE key = 'enabled_capabilities'"),
              "[\"orders\",\"clients\"]");
    EXPECT_EQ(db.one("SELECT group_concat(location_name || '=' || value, ',') FROM (SELECT location_name, value "
                     "FROM store_settings WHERE key = 'invoice_series' ORDER BY location_name)"),
              "Centro=A,Norte=B");
    EXPECT_EQ(db.one("SELECT group_concat(operation_type, ',') FROM (SELECT operation_type FROM fiscal_records "
                     "ORDER BY fiscal_record_id)"),
              "issue,issue_correction");
    ASSERT_EQ(db.exec("INSERT INTO fiscal_records (order_id, provider, authority, environment, tax_id, store_type, "
                      "location_name, operation_type, status) VALUES (1, 'verifactu', 'aeat', 'test', 'B11111111', "
                      "'laundry', 'Centro', 'cancel', 'pending')"),
              "");
    // The same counter check for fiscal_records: the id given to the new row has to pass 52.
    EXPECT_GT(std::stol(db.one("SELECT max(fiscal_record_id) FROM fiscal_records")), 52);
    EXPECT_EQ(db.one("SELECT group_concat(location_name || ':' || name, ',') FROM (SELECT location_name, name "
                     "FROM cash_registers ORDER BY cash_register_id)"),
              "Centro:Caja 1,Norte:Caja 1");
  }
  // The triggers of version 5 are in force.
  EXPECT_NE(db.exec("DELETE FROM fiscal_records WHERE fiscal_record_id = 1"), "");
  // exec returns an empty string on success, so a non-empty result means the delete was refused.
  EXPECT_NE(db.exec("DELETE FROM orders WHERE order_id = 2"), "");
}

// Checks the fixtures themselves: a version 1 file has the old name_zh column and no cash_sessions
// table, and an unknown version returns an error text.
TEST(MigrationFixture, BuildsFilesOfEachVersion) {
  std::string path = std::string(VELMORA_BINARY_DIR) + "/schema/fixture-v1.db";
  ASSERT_EQ(fixture::build_database_file(path, 1), "");
  Db db(path);
  EXPECT_EQ(db.one("SELECT version FROM schema_version"), "1");
  EXPECT_EQ(db.one("SELECT count(*) FROM pragma_table_info('items') WHERE name = 'name_zh'"), "1");
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_schema WHERE name = 'cash_sessions'"), "0");
  Db empty;
  EXPECT_EQ(fixture::build_database(empty.handle(), 0), "no fixture for version 0");
}

// Each value runs as its own test. Version 5 is left out because it has no step to run.
INSTANTIATE_TEST_SUITE_P(FromVersion, MigrationTest, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace velmora::schema
