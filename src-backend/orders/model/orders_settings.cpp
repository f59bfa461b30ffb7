/*
 * Accepts the orders feature's two store settings through the shared non-empty check; keys match
 * exactly, and another key fails whatever its text.
 */
#include "orders/model/orders_settings.hpp"

#include <fmt/format.h>

#include "shop/settings_kv.hpp"

namespace velmora::orders {

TextResult<std::string> validate_orders_store_setting(std::string_view key, std::string_view text) {
  if (key == "invoice_series" || key == "custom_discount_name") return require_non_empty_setting(key, text);
  return Failure{fmt::format("unsupported store setting: {}", key)};
}

}  // namespace velmora::orders
