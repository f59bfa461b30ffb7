/*
 * Gives tests a seeded shop and short helpers to sell in it. SetUp fills the settings, adds client
 * 7 and turns cash management off; a test then builds lines and payments and passes them to sell,
 * which prices the request and writes it through the real sale writer.
 */
#pragma once

// Test support: written sales over the orders test database (settings seeded,
// one client, cash management off) for the loaders, detail and revisions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_catalogue.hpp"
#include "orders/ledger/sale_writer.hpp"
#include "orders/model/order_hooks_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders::testing {

inline CheckoutItemInput goods_line(std::string price, std::string quantity = "1", std::string name = "Camisa") {
  CheckoutItemInput in;
  in.item_id = 1;
  *in.name = std::move(name);
  in.price = std::move(price);
  in.quantity = std::move(quantity);
  return in;
}

inline PaymentInput payment(PaymentMethod method, std::string amount) {
  return PaymentInput{method, std::move(amount), {}};
}

struct SaleFixture : ::testing::Test {
  OrdersDb db;

  void SetUp() override {
    ASSERT_TRUE(preferences::seed_global_setting_defaults(*db.crud, "laundry").ok());
    ASSERT_TRUE(preferences::seed_location_setting_defaults(*db.crud, "Centro", "Tintoreria Sol", "A").ok());
    // The balance is in cents, so client 7 starts with 5.00 to spend.
    db.exec("INSERT INTO clients (tax_id, store_type, client_id, client_name, phone, balance) VALUES "
            "('B1', 'laundry', 7, 'Ana', '600111222', 500);");
    cash_management(false);
  }
  // Saves the whole capability list each time, so switching off means writing the list without the
  // cash_management key.
  void cash_management(bool on) {
    std::vector<std::string> keys{"orders", "catalog", "clients", "settings", "workers", "report", "administration",
                                  "printing"};
    if (on) keys.push_back("cash_management");
    auto saved = save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey,
                                     preferences::capability_keys_json(keys));
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  // Prices at a single 21.00 rate and writes as worker 1. A failure is recorded as a test failure
  // and answered with a default response, because EXPECT does not stop the caller; later checks in
  // that test then run on empty values.
  GeneratedOrderResponse sell(SaleDocumentRequest request, DeductionTexts texts = {}) {
    auto totals = compute_request_totals(request.items, {"21.00"}, texts);
    EXPECT_TRUE(totals.ok()) << (totals.ok() ? "" : totals.error());
    if (!totals.ok()) return {};
    auto sale = write_sale_document(*db.crud, 1, request, *totals, no_open_shift_hooks());
    EXPECT_TRUE(sale.ok()) << (sale.ok() ? "" : app_error_display(sale.error()));
    return sale.ok() ? *sale : GeneratedOrderResponse{};
  }
  // The count comes back as text, so compare it with "1" rather than 1.
  std::string count(const std::string& table) { return db.one("SELECT COUNT(*) FROM " + table); }
};

}  // namespace velmora::orders::testing
