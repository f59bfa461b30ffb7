#include "tables/statement.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/unique_violations.hpp"

namespace velmora::crud {
namespace {

constexpr db::UniqueViolation kClientPhone[] = {
    {"clients", "tax_id, store_type, phone", &errc::CLIENT_PHONE_EXISTS, "client phone already exists"}};

// Engine statement failures carry SQLite's message unchanged, so the entry
// frame can turn a registered UNIQUE violation into its own code.
TEST(Statement, UniqueViolationKeepsTheLibraryTextAndMaps) {
  db::register_unique_violations(kClientPhone);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE clients (tax_id TEXT, store_type TEXT, phone TEXT,"
                         " UNIQUE (tax_id, store_type, phone));"
                         "INSERT INTO clients VALUES ('B1', 'laundry', '600');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  {
    auto stmt = prepare_bound(
        db, "INSERT INTO clients VALUES (?1, ?2, ?3)",
        Params{SqlValue{std::string("B1")}, SqlValue{std::string("laundry")}, SqlValue{std::string("600")}});
    ASSERT_TRUE(stmt.ok());
    auto stepped = step_statement(db, *stmt);
    ASSERT_FALSE(stepped.ok());
    EXPECT_EQ(stepped.error().detail,
              std::string("UNIQUE constraint failed: clients.tax_id, clients.store_type, clients.phone"));
    EXPECT_EQ(db::map_unique_violation(stepped.error()).code, errc::CLIENT_PHONE_EXISTS);
  }  // the statement is finalized before the connection closes
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

}  // namespace
}  // namespace velmora::crud
