/*
 * Builds an in-memory shop database for tests, describes its tables into a registry and hands out
 * engine contexts on it. The DDL and the annotations work as a pair: the annotations name tables
 * and columns of the DDL, so a rename has to be made in both. ShopDb creates the tables, then
 * describes them, then opens the transaction that context() needs. RoutinesTest wraps one ShopDb
 * and installs its registry for the length of each test.
 */
#pragma once

// Test support: a small shop database in memory with the engine's context.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tables/crud_context.hpp"
#include "tables/schema_introspection.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::crud::testing {

// The UNIQUE (tax_id, store_type, client_id) on clients looks redundant beside its primary key,
// but SQLite needs a unique index on exactly the columns a composite foreign key names; without
// it, writes to orders fail with a foreign key mismatch. An order with a null client_id passes
// that key unchecked. The derived sources (orders, order_payments, clients) must stay without
// cascading foreign keys, as bind_derivation refuses them.
inline constexpr const char* shop_ddl = R"sql(
CREATE TABLE store_locations (tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL,
  PRIMARY KEY (tax_id, store_type, location_name));
CREATE TABLE global_settings (tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL, "key" VARCHAR NOT NULL,
  value TEXT NOT NULL, created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (tax_id, store_type, "key"));
CREATE TABLE store_settings (tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL,
  "key" VARCHAR NOT NULL, value TEXT NOT NULL, created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (tax_id, store_type, location_name, "key"));
CREATE TABLE attribute_groups (attribute_group_id INTEGER PRIMARY KEY AUTOINCREMENT, tax_id VARCHAR NOT NULL,
  store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL, name VARCHAR NOT NULL);
CREATE TABLE attribute_options (attribute_option_id INTEGER PRIMARY KEY AUTOINCREMENT, tax_id VARCHAR NOT NULL,
  store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL,
  attribute_group_id INTEGER NOT NULL REFERENCES attribute_groups(attribute_group_id) ON DELETE CASCADE,
  option_value VARCHAR NOT NULL, price_delta INTEGER NOT NULL DEFAULT 0, is_default BOOLEAN NOT NULL DEFAULT FALSE,
  display_order INTEGER NOT NULL DEFAULT 0, created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE printers (printer_id TEXT PRIMARY KEY, tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL,
  location_name VARCHAR NOT NULL, name VARCHAR NOT NULL);
CREATE TABLE printer_settings (printer_id TEXT PRIMARY KEY REFERENCES printers(printer_id) ON DELETE CASCADE,
  paper_width INTEGER NOT NULL DEFAULT 80);
CREATE TABLE clients (client_id INTEGER PRIMARY KEY AUTOINCREMENT, tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL,
  name VARCHAR NOT NULL, phone VARCHAR, balance INTEGER NOT NULL DEFAULT 0, UNIQUE (tax_id, store_type, client_id));
CREATE TABLE query_client_names (client_id INTEGER NOT NULL, tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL,
  name_tail TEXT NOT NULL, PRIMARY KEY (client_id, name_tail),
  FOREIGN KEY (tax_id, store_type, client_id) REFERENCES clients(tax_id, store_type, client_id)
  DEFERRABLE INITIALLY DEFERRED);
CREATE TABLE orders (tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL,
  order_id INTEGER NOT NULL, order_group_id INTEGER, client_id INTEGER, total INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'open', PRIMARY KEY (tax_id, store_type, location_name, order_id),
  FOREIGN KEY (tax_id, store_type, location_name) REFERENCES store_locations(tax_id, store_type, location_name),
  FOREIGN KEY (tax_id, store_type, client_id) REFERENCES clients(tax_id, store_type, client_id));
CREATE TABLE order_payments (tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL,
  order_id INTEGER NOT NULL, payment_sequence INTEGER NOT NULL, amount INTEGER NOT NULL,
  PRIMARY KEY (tax_id, store_type, location_name, order_id, payment_sequence),
  FOREIGN KEY (tax_id, store_type, location_name, order_id) REFERENCES orders(tax_id, store_type, location_name, order_id));
CREATE TABLE query_order_groups (tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL,
  order_group_id INTEGER NOT NULL, order_count INTEGER NOT NULL, total INTEGER NOT NULL,
  PRIMARY KEY (tax_id, store_type, location_name, order_group_id));
CREATE TABLE query_order_documents (tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL,
  order_id INTEGER NOT NULL, order_group_id INTEGER NOT NULL, PRIMARY KEY (tax_id, store_type, location_name, order_id));
CREATE TABLE held_orders (held_order_id TEXT PRIMARY KEY, tax_id VARCHAR NOT NULL, store_type VARCHAR NOT NULL,
  location_name VARCHAR NOT NULL, client_id INTEGER, draft TEXT NOT NULL, taken_open_order_id TEXT,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE open_order_items (open_order_item_id INTEGER PRIMARY KEY AUTOINCREMENT, tax_id VARCHAR NOT NULL,
  store_type VARCHAR NOT NULL, location_name VARCHAR NOT NULL, open_order_id TEXT NOT NULL, item_id INTEGER,
  name VARCHAR NOT NULL, price INTEGER NOT NULL, quantity NUMERIC NOT NULL, tax_rate NUMERIC NOT NULL, notes TEXT,
  line_discount_percentage NUMERIC NOT NULL DEFAULT 0);
CREATE TABLE schema_version (id INTEGER PRIMARY KEY, version INTEGER NOT NULL);
)sql";

// Marks what the SQL type alone does not tell: orders.total is an INTEGER just like order_count,
// and held_orders.draft is TEXT just like notes.
inline SchemaAnnotations shop_annotations() {
  SchemaAnnotations a;
  a.money = {{"attribute_options", "price_delta"}, {"clients", "balance"},     {"orders", "total"},
             {"order_payments", "amount"},         {"query_order_groups", "total"}, {"open_order_items", "price"}};
  a.json = {{"held_orders", "draft"}};
  // printer_settings has no tenant columns of its own, so its scope goes through the printers row
  // with the same printer_id.
  TableScope parent;
  parent.kind = TableScope::Kind::Parent;
  parent.parent = "printers";
  parent.parent_pairs = {{"printer_id", "printer_id"}};
  a.scopes["printer_settings"] = parent;
  // Has to agree with the DEFERRABLE INITIALLY DEFERRED clause of this foreign key in the DDL.
  a.deferred = {{"query_client_names", "clients"}};
  return a;
}

// ASSERT_EQ returns from this helper only, so after a failed statement the test is marked failed
// but the caller carries on.
inline void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
}

// An in-memory database with the shop tables, a registry described from it
// and an open transaction.
struct ShopDb {
  sqlite3* db = nullptr;
  // table() and the contexts refer into this registry, so the ShopDb has to outlive them.
  SchemaRegistry registry;

  ShopDb() {
    sqlite3_open(":memory:", &db);
    exec(db, "PRAGMA foreign_keys=ON;");
    exec(db, shop_ddl);
    auto tables = describe_database_tables(db, shop_annotations());
    EXPECT_TRUE(tables.ok());
    registry = make_registry(std::move(*tables));
    // Comes last in the setup: open_crud_context fails when the connection has no open
    // transaction.
    exec(db, "BEGIN IMMEDIATE;");
  }
  // Nothing is committed; the data goes away with the in-memory database.
  ~ShopDb() { sqlite3_close(db); }
  // A copy would close the same connection twice.
  ShopDb(const ShopDb&) = delete;
  ShopDb& operator=(const ShopDb&) = delete;

  // The name must be a table of the DDL, as the result of find is dereferenced directly.
  const SchemaTable& table(std::string_view name) const { return *registry.find(name); }

  // Only the tax id varies, so two contexts with different ids on one ShopDb act as two tenants
  // over the same rows. No change collector is passed, so ctx.changes stays null.
  CrudContext context(std::string tax_id = "T1", const DerivedRegistry* derived = nullptr) {
    auto ctx = open_crud_context(db, TerminalContext{std::move(tax_id), "laundry", "Centro", "term-1"}, registry, derived);
    EXPECT_TRUE(ctx.ok());
    return std::move(*ctx);
  }
};

// The row-routine tests' fixture: the database above, installed as the
// registry the record codecs read for the test's lifetime.
class RoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override { install_shop_schema_registry(&db.registry); }
  // The registry dies with the fixture, so the installed pointer is taken back first.
  void TearDown() override { install_shop_schema_registry(nullptr); }
  // Counts from the opening of the connection, rows changed by triggers and foreign key actions
  // included, so tests should compare two readings.
  std::int64_t changes() { return sqlite3_total_changes64(db.db); }
  ShopDb db;
};

}  // namespace velmora::crud::testing
