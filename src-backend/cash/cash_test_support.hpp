/*
 * Constructing a CashShop fills an in-memory database by SQL, then seeds settings and registers
 * through the catalogued cash and preferences functions. Tests take contexts, sessions and
 * CashContexts from it and move time with at(). order() and pay() insert rows directly, so a test
 * chooses ids, cents and moments exactly. A failed setup step throws, while failure() turns an
 * expected error into text to compare.
 */
#pragma once

// Test support: a shop of two stores with terminals, workers, default
// settings (cash management on, "Caja 1" in each store), a settable clock,
// and small writers of orders and payments.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "cash/cash_context.hpp"
#include "cash/cash_registers.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"
#include "shop/caller.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::cash::testing {

using velmora::testing::kShopTaxId;

// Members initialise in the order written: centro comes from shop.context(), so shop must stay
// above it.
struct CashShop {
  velmora::testing::ShopDb shop{velmora::testing::ShopStorage::Memory,
                                fmt::format("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                                            "('{0}', 'laundry', 'Centro'), ('{0}', 'laundry', 'Norte');"
                                            "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, "
                                            "terminal_name, is_active) VALUES ('{0}', 'laundry', 'Centro', 'term-1', "
                                            "'Mostrador', 1), ('{0}', 'laundry', 'Centro', 'term-2', 'Trastienda', 0), "
                                            "('{0}', 'laundry', 'Norte', 'term-9', 'Norte', 1);"
                                            "INSERT INTO workers (worker_id, tax_id, store_type, account, full_name) "
                                            "VALUES (1, '{0}', 'laundry', 'ana', 'Ana'), (2, '{0}', 'laundry', 'luis', "
                                            "'Luis');",
                                            kShopTaxId)};
  // Held by shared pointer so that clocks handed out earlier follow later calls of at().
  std::shared_ptr<UtcDateTime> now = std::make_shared<UtcDateTime>(at_text("2025-03-01T09:00:00Z"));
  crud::CrudContext centro = shop.context();

  // centro serves for seeding Norte too, since the store to seed is passed as an argument. A
  // failed step throws, which keeps a half-seeded shop from reaching a test.
  CashShop() {
    check(preferences::seed_global_setting_defaults(centro, "laundry"));
    check(create_first_cash_register(centro, "Centro"));
    check(preferences::seed_location_setting_defaults(centro, "Centro", "Tintorería Sol", "A"));
    check(create_first_cash_register(centro, "Norte"));
    check(preferences::seed_location_setting_defaults(centro, "Norte", "Tintorería Norte", "B"));
  }

  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(app_error_display(r.error()));
  }
  // The text must be a moment parse_timestamp_text can read, as its result is dereferenced
  // directly.
  static UtcDateTime at_text(std::string_view text) { return *parse_timestamp_text(text); }

  void at(std::string_view moment) { *now = at_text(moment); }
  // The lambda holds its own share of the moment, so a clock stays usable after the CashShop is
  // gone.
  UtcClock clock() const {
    auto shared = now;
    return [shared] { return *shared; };
  }

  // A context and a session of a terminal (Centro unless told).
  crud::CrudContext context(std::string terminal = "term-1", std::string location = "Centro") {
    // The location does not follow from the terminal: context("term-9") would still be in Centro,
    // so a terminal of Norte needs both arguments.
    return shop.context(kShopTaxId, std::move(location), std::move(terminal));
  }
  static SignedInSession session(const crud::CrudContext& ctx, std::int64_t worker_id = 1) {
    return SignedInSession{ctx.scope, "token", worker_id, WorkerRole::Worker};
  }
  CashContext cash(crud::CrudContext& ctx) { return CashContext{ctx, clock()}; }

  // Only the capabilities that cannot be turned off.
  void cash_management_off() {
    // Saves a list that leaves cash management out; being absent from it is what turns the
    // capability off.
    check(save_global_setting(centro, preferences::kEnabledCapabilitiesKey,
                              preferences::capability_keys_json({"orders", "catalog", "clients", "settings", "workers",
                                                                 "report", "administration", "printing"})));
  }

  // An order of Centro (cents; moments as stored).
  void order(std::int64_t id, std::int64_t total, std::string_view created_at, std::string_view terminal = "term-1",
             std::string_view type = "simplified", std::string source = "NULL", std::string cancelled_at = "NULL") {
    // source goes into the SQL as written, while cancelled_at is quoted here unless it is the word
    // NULL. Without a source the order is its own group: order 1 gets group 1, and order 2 with
    // source "1" gets group 1 and source 1. A cancellation moment also sets the status and names
    // the order's own terminal as the cancelling one.
    shop.exec(fmt::format(
        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, client_id, "
        "subtotal, total_amount, discount_amount, gift_card_amount_used, invoice_type, order_status, order_group_id, "
        "source_order_id, invoice_related_order_id, created_at, cancelled_at, cancelled_terminal_id) VALUES ('{}', "
        "'laundry', 'Centro', '{}', {}, 'T-{}', NULL, {}, {}, 0, 0, '{}', '{}', {}, {}, NULL, '{}', {}, {});",
        kShopTaxId, terminal, id, id, total, total, type, cancelled_at == "NULL" ? "completed" : "cancelled",
        source == "NULL" ? std::to_string(id) : source, source, created_at,
        cancelled_at == "NULL" ? "NULL" : "'" + cancelled_at + "'",
        cancelled_at == "NULL" ? "NULL" : "'" + std::string(terminal) + "'"));
  }

  void pay(std::int64_t order_id, std::int64_t seq, std::string_view method, std::int64_t cents,
           std::string_view paid_at, std::string_view terminal = "term-1", bool pay_back = false) {
    // The amount is stored as given: pay_back sets the flag and does not change the sign. The
    // terminal is not taken from the order, so a payment at another terminal must name it.
    shop.exec(fmt::format(
        "INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
        "amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) VALUES ('{}', 'laundry', 'Centro', {}, {}, "
        "'{}', {}, '{}', '{}', 1, {});",
        kShopTaxId, order_id, seq, method, cents, paid_at, terminal, pay_back ? 1 : 0));
  }
};

template <class T>
T ok(Result<T> r) {
  // Throwing ends the test with the error's own text instead of reading a value that is not there.
  if (!r) throw std::runtime_error(app_error_display(r.error()));
  return std::move(*r);
}

inline boost::json::value js(std::string_view text) { return boost::json::parse(text); }

// The error's code and public message as "CODE: message".
template <class T>
std::string failure(const Result<T>& r) {
  // Success gives "ok", so a test that expected an error fails with a readable difference.
  if (r) return "ok";
  return std::string(r.error().code.code) + ": " + r.error().message;
}

}  // namespace velmora::cash::testing
