/*
 * Builds an in-memory SQLite database with the full schema and hands out contexts on it, plus a
 * helper that reads a single value. The constructor leaves a transaction open for the life of the
 * object, and the contexts use its connection, so they must not outlive it.
 */
#pragma once

// Test support: the full shop schema in memory with an open transaction and
// the engine's context for one tenant.

#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tables/crud_context.hpp"
#include "tables/shop_schema.hpp"
#include "schema/schema_sql.hpp"

namespace velmora::preferences::testing {

// GoogleTest's fatal assertions need a function that returns void; a failure leaves this helper
// but not its caller.
inline void exec_sql(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
}

struct ShopDb {
  sqlite3* db = nullptr;

  ShopDb() {
    sqlite3_open(":memory:", &db);
    exec_sql(db, "PRAGMA foreign_keys=ON;");
    exec_sql(db, std::string(schema::tables_sql()));
    exec_sql(db, std::string(schema::indexes_sql()));
    exec_sql(db, std::string(schema::triggers_sql()));
    exec_sql(db, "BEGIN IMMEDIATE;");
  }
  ~ShopDb() { sqlite3_close(db); }
  // A copy would close the same connection twice.
  ShopDb(const ShopDb&) = delete;
  ShopDb& operator=(const ShopDb&) = delete;

  crud::CrudContext context(std::string tax_id = "B12345678", std::string location = "Centro",
                            std::string terminal = "term-1") {
    auto ctx = crud::open_crud_context(db, crud::CrudScope{std::move(tax_id), "laundry", std::move(location),
                                                           std::move(terminal)},
                                       crud::generated_shop_registry());
    EXPECT_TRUE(ctx.ok());
    return std::move(*ctx);
  }

  // Runs one statement; the first column of the first row as text.
  std::string one(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out;
    // No row and a null first column both give an empty string.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
};

}  // namespace velmora::preferences::testing
