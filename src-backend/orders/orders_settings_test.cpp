/*
 * Checks, from a table of cases, that validate_orders_store_setting trims accepted values, rejects
 * blank ones and refuses unsupported keys, matching keys by exact letter case.
 */
#include "orders/orders_settings.hpp"

#include <gtest/gtest.h>

namespace velmora::orders {
namespace {

TEST(OrdersSettings, StoreKeys) {
  struct Case {
    std::string key;
    std::string input;
    bool ok;
    // Holds the trimmed value when ok is true, otherwise the error text.
    std::string expected;
  };
  const Case cases[] = {
      {"invoice_series", " B ", true, "B"},
      {"invoice_series", "   ", false, "invoice_series is required"},
      {"custom_discount_name", " Rebaja ", true, "Rebaja"},
      {"custom_discount_name", "", false, "custom_discount_name is required"},
      {"Invoice_series", "A", false, "unsupported store setting: Invoice_series"},
      {"tax_rate", "21", false, "unsupported store setting: tax_rate"},
  };
  for (const auto& c : cases) {
    auto got = validate_orders_store_setting(c.key, c.input);
    // Stops at the first mismatch, before the result is read below.
    ASSERT_EQ(got.ok(), c.ok) << c.key;
    EXPECT_EQ(got.ok() ? *got : got.error(), c.expected) << c.key;
  }
}

}  // namespace
}  // namespace velmora::orders
