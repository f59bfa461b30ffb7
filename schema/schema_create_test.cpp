/*
 * Builds a version 5 database and holds it against the descriptors and the SQL scripts. Tables are
 * counted against tables(), indexes and triggers against the CREATE statements in their scripts,
 * so an object added on one side alone fails. The other tests check that the scripts can be
 * repeated, that schema_version refuses a second row and that the migrations lead from 1 to 5
 * without a gap.
 */
#include <gtest/gtest.h>

#include "schema/schema_model.hpp"
#include "schema/schema_sql.hpp"
#include "schema/test_db.hpp"

namespace velmora::schema {
namespace {

using testing::Db;

TEST(SchemaCreate, FreshDatabaseIsConsistent) {
  Db db;
  ASSERT_EQ(testing::create_v5(db), "");
  EXPECT_EQ(db.one("SELECT version FROM schema_version WHERE id = 1"), "5");
  EXPECT_EQ(tables().size(), 41u);
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            std::to_string(tables().size()));
  EXPECT_TRUE(db.query("PRAGMA foreign_key_check").empty());
  EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
  // Every index and trigger of the assets exists.
  auto count = [](std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return std::to_string(n);
  };
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have NULL sql and are left out.
  // Neither search text contains the other, so no index is counted twice.
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL"),
            std::to_string(std::stoi(count(indexes_sql(), "CREATE INDEX ")) +
                           std::stoi(count(indexes_sql(), "CREATE UNIQUE INDEX "))));
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), count(triggers_sql(), "CREATE TRIGGER "));
}

TEST(SchemaCreate, IndexAndTriggerAssetsRunTwice) {
  Db db;
  ASSERT_EQ(testing::create_v5(db), "");
  EXPECT_EQ(db.exec(std::string(indexes_sql())), "");
  EXPECT_EQ(db.exec(std::string(triggers_sql())), "");
}

TEST(SchemaCreate, SchemaVersionHoldsOneRow) {
  Db db;
  ASSERT_EQ(testing::create_v5(db), "");
  EXPECT_NE(db.exec("INSERT INTO schema_version (id, version, applied_at) VALUES (2, 5, 'x')"), "");
}

TEST(SchemaCreate, MigrationsCoverEveryStep) {
  auto steps = migrations();
  ASSERT_EQ(steps.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i].from, i + 1);
    EXPECT_EQ(steps[i].to, i + 2);
    EXPECT_TRUE(steps[i].asset_path.starts_with("schema/database/migrations/v000"));
    // Compares addresses, so find_migration has to return a pointer into the same storage as
    // migrations().
    EXPECT_EQ(find_migration(i + 1, i + 2), &steps[i]);
  }
  EXPECT_EQ(find_migration(0, 1), nullptr);
}

}  // namespace
}  // namespace velmora::schema
