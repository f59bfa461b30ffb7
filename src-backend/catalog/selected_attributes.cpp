/*
 * Brings the attributes chosen on a sale line into one form in a single pass, where the first bad
 * entry ends the call, so a caller gets the whole list or an error.
 */
#include "catalog/selected_attributes.hpp"

#include "base/money.hpp"
#include "base/text.hpp"

namespace velmora::catalog {

TextResult<std::optional<std::vector<CheckoutSelectedAttributeInput>>> normalize_selected_attributes(
    const std::optional<std::vector<CheckoutSelectedAttributeInput>>& attributes) {
  using Out = std::optional<std::vector<CheckoutSelectedAttributeInput>>;
  if (!attributes || attributes->empty()) return Out{};
  std::vector<CheckoutSelectedAttributeInput> out;
  for (const auto& a : *attributes) {
    auto key = trim_white_space(a.attribute_key);
    auto value = trim_white_space(a.attribute_value);
    if (key.empty() || value.empty()) return Failure{std::string("selected attribute key and value are required")};
    // Runs after the blank check, so an entry with a blank key and a bad delta reports the key.
    // "1.505" becomes "1.51".
    auto delta = canonicalize_decimal_text(a.price_delta);
    if (!delta) return Failure{std::string("selected attribute price_delta must be a finite number")};
    out.push_back({std::string(key), std::string(value), std::move(*delta)});
  }
  return Out{std::move(out)};
}

}  // namespace velmora::catalog
