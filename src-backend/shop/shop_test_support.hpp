#pragma once

// The shared shop fixture of the tests from the shop layer up: the full shop
// schema in memory with an open write transaction, or as the encrypted
// pos.db of a temporary user-data folder; and the shop context over it, as
// every entry opens it (schema and derived-table registry).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"
#include "shop/shop_context.hpp"

namespace velmora::testing {

inline constexpr const char* kShopTaxId = "B12345678";

// Runs a batch on a raw handle; a failure fails the test with SQLite's text.
inline void exec_sql(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

enum class ShopStorage {
  Memory,          // ":memory:", inside BEGIN IMMEDIATE
  UserDataFolder,  // dir/pos.db with its key source, no transaction open
};

struct ShopDb {
  db::testing::TempDir dir;  // the user-data folder
  db::Connection conn;
  sqlite3* db = nullptr;  // conn's handle

  explicit ShopDb(ShopStorage storage = ShopStorage::Memory, const std::string& seed_sql = "") {
    if (storage == ShopStorage::Memory) {
      conn = check(db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
      check(db::register_natural_collation(conn));
    } else {
      check(db::write_db_crypto_source(dir.path, db::DbCryptoSource{kShopTaxId, "T1"}));
      conn = std::move(check(db::open_writer_connection(dir.path)).connection);
    }
    db = conn.raw();
    check(db::create_schema(conn));
    exec("PRAGMA foreign_keys = ON;");
    if (!seed_sql.empty()) exec(seed_sql);
    if (storage == ShopStorage::Memory) exec("BEGIN IMMEDIATE;");
  }
  ShopDb(const ShopDb&) = delete;
  ShopDb& operator=(const ShopDb&) = delete;

  // The shop context of a tenant inside the open transaction.
  crud::CrudContext context(const TerminalContext& tenant) {
    auto ctx = open_shop_context(conn, tenant);
    if (!ctx) throw std::runtime_error(app_error_display(ctx.error()));
    return std::move(*ctx);
  }
  crud::CrudContext context(std::string tax_id = kShopTaxId, std::string location = "Centro",
                            std::string terminal = "term-1") {
    return context(TerminalContext{std::move(tax_id), "laundry", std::move(location), std::move(terminal)});
  }

  // Runs a batch; a failure throws with SQLite's text.
  void exec(const std::string& sql) { check(conn.exec(sql)); }

  // The first column of the first row as text; "" without a row or for NULL.
  std::string one(const std::string& sql) {
    auto st = check(db::Statement::prepare(conn, sql));
    if (!check(st.step()) || st.column_is_null(0)) return std::string();
    return st.column_text(0);
  }

  template <class T>
  static T check(TextResult<T> r) {
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }
  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }
};

}  // namespace velmora::testing
