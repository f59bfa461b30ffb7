/*
 * Gives a test that declares a `TicketsDb` a shop it can use at once: the constructor seeds
 * settings and a cash register for both stores, and the test then adds rows by SQL or sends
 * tickets through `create_open_order`. Both stores work on one database and read the same fixed
 * time. Failed results become exceptions, so a setup step that goes wrong stops the test instead
 * of letting it run on half-built data.
 */
#pragma once

// Test support: the shop fixture with two stores of one tenant, their cash
// registers and default settings, a fixed clock, the order hooks, a signed-in
// session of Centro and small writers of clients, catalog items, tickets and
// sales.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/json_codec.hpp"
#include "cash/cash_registers.hpp"
#include "cash/cash_shift_gate.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/ticket_changes.hpp"
#include "open_orders/ticket_writes.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::open_orders::testing {

using velmora::testing::kShopTaxId;

// 2026-03-10 11:00:00 UTC (12:00 in Madrid).
inline UtcDateTime fixture_now() {
  using namespace std::chrono;
  return sys_days{2026y / March / 10} + hours{11};
}

// Decodes with the request decoder, and throws the error together with the JSON text so that a bad
// literal in a test is easy to find.
template <class T>
T body(std::string_view json) {
  auto decoded = json::decode_request_body<T>(json);
  if (!decoded) throw std::runtime_error(app_error_display(decoded.error()) + " in " + std::string(json));
  return std::move(*decoded);
}

// Unwraps a result by moving its value out; an error becomes an exception with its display text.
template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(app_error_display(r.error()));
  return std::move(*r);
}

inline void check_ok(Result<void> r) {
  if (!r) throw std::runtime_error(app_error_display(r.error()));
}

// The ticket operations and the cash shift gate, as the app binds them.
inline const orders::OrderHooks& order_hooks() {
  // Built on the first call and kept until the program ends, so a context may hold on to the
  // reference.
  static const orders::OrderHooks hooks = [] {
    orders::OrderHooks out = ticket_hooks();
    out.cash_shift_gate = [](crud::CrudContext& crud, const UtcClock& clock) { return cash::cash_shift_gate(crud, clock); };
    return out;
  }();
  return hooks;
}

// Members are initialised in declaration order, so `db` has to come first, then the crud contexts
// taken from it, then the order contexts built on those.
struct TicketsDb {
  velmora::testing::ShopDb db{velmora::testing::ShopStorage::Memory,
                              "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                              "('B12345678','laundry','Centro'), ('B12345678','laundry','Norte');"};
  crud::CrudContext centro = db.context();
  crud::CrudContext norte = db.context(kShopTaxId, "Norte");
  OpenOrdersContext ctx{centro, fixed_utc_clock(fixture_now()), std::nullopt, order_hooks()};
  OpenOrdersContext norte_ctx{norte, fixed_utc_clock(fixture_now()), std::nullopt, order_hooks()};
  SignedInSession session{TerminalContext{kShopTaxId, "laundry", "Centro", "term-1"}, "token", 1, WorkerRole::Admin};

  // The global defaults are seeded once, through Centro; the register and the location defaults
  // are seeded for each store.
  TicketsDb() {
    ok(preferences::seed_global_setting_defaults(centro, "laundry"));
    ok(cash::create_first_cash_register(centro, "Centro"));
    ok(preferences::seed_location_setting_defaults(centro, "Centro", "Sol", "A"));
    ok(cash::create_first_cash_register(norte, "Norte"));
    ok(preferences::seed_location_setting_defaults(norte, "Norte", "Sol", "B"));
  }

  static void ok(Result<void> r) {
    if (!r) throw std::runtime_error(app_error_display(r.error()));
  }

  void exec(const std::string& sql) { db.exec(sql); }
  std::string one(const std::string& sql) { return db.one(sql); }

  // Changes a setting that seeding has stored; a key without a row matches nothing and the UPDATE
  // leaves the table as it was.
  void store_setting(const std::string& location, const std::string& key, const std::string& value) {
    exec(fmt::format("UPDATE store_settings SET value = '{}' WHERE location_name = '{}' AND key = '{}';", value,
                     location, key));
  }

  // Reads the highest id back as the new client's, which relies on ids that grow with each insert.
  std::int64_t add_client(const std::string& name, const std::string& phone = "600111222") {
    exec(fmt::format("INSERT INTO clients (tax_id, store_type, client_name, phone) VALUES ('{}', 'laundry', '{}', '{}');",
                     kShopTaxId, name, phone));
    return std::stoll(one("SELECT max(client_id) FROM clients;"));
  }

  // The item belongs to Centro; `price` and `tax_rate` go into the SQL unquoted, as numbers.
  std::int64_t add_item(const std::string& name, std::int64_t price, const std::string& unit = "piece",
                        const std::string& tax_rate = "21") {
    exec(fmt::format("INSERT INTO items (tax_id, store_type, location_name, name, price, tax_rate, unit) VALUES "
                     "('{}', 'laundry', 'Centro', '{}', {}, {}, '{}');",
                     kShopTaxId, name, price, tax_rate, unit));
    return std::stoll(one("SELECT max(item_id) FROM items;"));
  }

  // A ticket of Centro from the JSON of its lines; the id grows with `n`.
  TicketPayload create(int n, const std::string& items, const std::string& extra = "") {
    // `extra` lands right after the items array, so it must bring its own leading comma when it is
    // not empty.
    std::string json = fmt::format(R"({{"open_order_id":"{}","items":{}{}}})", ticket_id(n), items, extra);
    return check(create_open_order(ctx, session, body<OpenOrdersCreateInput>(json))).ticket;
  }

  // Pads to twelve digits: 1 gives 00000000-0000-4000-8000-000000000001, so ids sort as text in
  // the order of `n`.
  static std::string ticket_id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }
};

// Price and quantity travel as JSON strings, and `more` needs its own leading comma. The doubled
// braces are how fmt writes literal ones.
inline std::string line(const std::string& name, const std::string& price, const std::string& quantity,
                        const std::string& more = "") {
  return fmt::format(R"({{"name":"{}","price":"{}","quantity":"{}"{}}})", name, price, quantity, more);
}

}  // namespace velmora::open_orders::testing
