#pragma once

// Garment attributes chosen on a sale line.
// Stand-in until the catalog's own check lands: the least entry point the
// checkout needs.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"

namespace velmora::catalog {

struct CheckoutSelectedAttributeInput {
  std::string attribute_key;
  std::string attribute_value;
  std::string price_delta;
  friend bool operator==(const CheckoutSelectedAttributeInput&, const CheckoutSelectedAttributeInput&) = default;
};
VELMORA_JSON_RECORD(CheckoutSelectedAttributeInput, (), (attribute_key, attribute_value, price_delta))

// None for an absent or empty list; else key and value trimmed and the delta
// canonical, or "selected attribute key and value are required" /
// "selected attribute price_delta must be a finite number".
TextResult<std::optional<std::vector<CheckoutSelectedAttributeInput>>> normalize_selected_attributes(
    const std::optional<std::vector<CheckoutSelectedAttributeInput>>& attributes);

}  // namespace velmora::catalog
