#pragma once

// The orders feature's store setting keys (invoice_series, custom_discount_name).

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::orders {

// The trimmed text, "{key} is required" when nothing is left; any other key
// gives "unsupported store setting: {key}".
TextResult<std::string> validate_orders_store_setting(std::string_view key, std::string_view text);

}  // namespace velmora::orders
