/*
 * Runs the store setting validator over a table of accepted and refused inputs.
 */
#include "orders/model/orders_settings.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"

namespace velmora::orders {
namespace {

TEST(OrdersSettings, StoreKeys) {
  using Case = test_support::SettingCase;
  // Each case gives key, input, whether it passes, and the resulting text or error. Invoice_series
  // shows that key matching is case-sensitive.
  const Case cases[] = {
      {"invoice_series", " B ", true, "B"},
      {"invoice_series", "   ", false, "invoice_series is required"},
      {"custom_discount_name", " Rebaja ", true, "Rebaja"},
      {"custom_discount_name", "", false, "custom_discount_name is required"},
      {"Invoice_series", "A", false, "unsupported store setting: Invoice_series"},
      {"tax_rate", "21", false, "unsupported store setting: tax_rate"},
  };
  test_support::expect_setting_cases(cases, &validate_orders_store_setting);
}

}  // namespace
}  // namespace velmora::orders
