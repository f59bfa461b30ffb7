/*
 * Builds a fresh in-memory database per OrdersDb and writes rows as plain SQL, so a test can set
 * up any stored state without running the order code. The constructor prepares the schema and the
 * stores, begins a transaction, then opens the context on the same connection, so the code under
 * test sees what add, pay and exec wrote. A failed setup step or statement throws
 * std::runtime_error, which stops the test at that point.
 */
#pragma once

// Test support: the shop database in memory with one tenant of two stores,
// an open transaction, and small writers of documents and payments.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"
#include "tables/crud_context.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::orders::testing {

// Fields are pasted into the SQL text of add. The ids, the amounts and client_id go in unquoted,
// so "NULL" or a number both work there; type, status, location and created_at are put in quotes.
struct Doc {
  std::int64_t order_id = 1;
  std::int64_t group = 1;
  std::string total = "3000";  // cents
  std::string type = "simplified";
  std::string number{};        // default "T-F2-000000{id}"
  std::string source = "NULL";
  std::string related = "NULL";
  std::string status = "completed";
  std::string client_id = "NULL";
  std::string discount = "0";
  std::string gift_card = "0";
  std::string created_at = "2024-05-01 10:00:00";
  std::string cancelled_at = "NULL";
  std::string location = "Centro";
};

// Members are destroyed in reverse order, so crud goes before the conn it was opened on. Keep conn
// declared first.
struct OrdersDb {
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> crud;

  static db::Connection open_memory() {
    auto c = db::Connection::open(":memory:", 6);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
  static void run(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }
  void exec(const std::string& sql) { run(conn.exec(sql)); }

  OrdersDb() : conn(open_memory()) {
    run(db::register_natural_collation(conn));
    run(db::create_schema(conn));
    exec("PRAGMA foreign_keys = ON;");
    // B2 reuses the location name Centro, which lets a test tell a lookup by tenant from a lookup
    // by location name alone.
    exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B1', 'laundry', 'Centro'), "
         "('B1', 'laundry', 'Norte'), ('B2', 'laundry', 'Centro');");
    exec("BEGIN IMMEDIATE;");
    auto opened = crud::open_crud_context(conn.raw(), TerminalContext{"B1", "laundry", "Centro", "term-1"},
                                          crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    crud = std::make_unique<crud::CrudContext>(std::move(*opened));
  }

  // The total fills both subtotal and total_amount. A cancelled_at other than "NULL" is quoted
  // here and also sets the cancelling terminal.
  void add(const Doc& d, const std::string& tax_id = "B1") {
    std::string number = d.number.empty() ? fmt::format("T-F2-{:07}", d.order_id) : d.number;
    exec(fmt::format(
        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, client_id, "
        "subtotal, total_amount, discount_amount, gift_card_amount_used, invoice_type, order_status, order_group_id, "
        "source_order_id, invoice_related_order_id, created_at, cancelled_at, cancelled_terminal_id) VALUES ('{}', "
        "'laundry', '{}', 'term-1', {}, '{}', {}, {}, {}, {}, {}, '{}', '{}', {}, {}, {}, '{}', {}, {});",
        tax_id, d.location, d.order_id, number, d.client_id, d.total, d.total, d.discount, d.gift_card, d.type,
        d.status, d.group, d.source, d.related, d.created_at,
        d.cancelled_at == "NULL" ? "NULL" : "'" + d.cancelled_at + "'",
        d.cancelled_at == "NULL" ? "NULL" : "'term-1'"));
  }

  // The amount is stored as given: pay_back sets only the flag, so the caller passes the negative
  // sign itself. A non-empty reference also fills the provider; an empty one leaves both NULL.
  void pay(std::int64_t order_id, std::int64_t seq, const std::string& method, std::int64_t cents,
           const std::string& reference = "", bool pay_back = false, const std::string& tax_id = "B1",
           const std::string& location = "Centro") {
    std::string provider = reference.empty() ? "NULL" : "'redsys_tpvpc'";
    std::string ref = reference.empty() ? "NULL" : "'" + reference + "'";
    exec(fmt::format("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, "
                     "payment_method, amount, paid_at, terminal_id, cashier_worker_id, provider, reference, "
                     "is_pay_back) VALUES ('{}', 'laundry', '{}', {}, {}, '{}', {}, '2024-05-01 10:00:00', 'term-1', "
                     "1, {}, {}, {});",
                     tax_id, location, order_id, seq, method, cents, provider, ref, pay_back ? 1 : 0));
  }

  std::string one(const std::string& sql) { return db::testing::first_text(conn, sql); }
};

}  // namespace velmora::orders::testing
