/*
 * Checks and normalises the catalog's two store settings, and reads and writes the active price
 * list. Text for either key goes through validate_catalog_store_setting, which returns the form to
 * store or a message. Reading parses the stored text again and does not rely on that check having
 * been made.
 */
#include "catalog/catalog_settings.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.hpp"
#include "preferences/enumerations.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::catalog {

namespace {

// Marks each language found, then writes the marked ones in enum order, which sorts and removes
// duplicates in one step: "en,cn" becomes "cn,en". The enum values must match the positions in
// codes.
TextResult<std::string> catalog_languages(std::string_view key, std::string_view text) {
  const auto codes = preferences::enum_texts<preferences::CustomerLanguage>();
  std::vector<bool> present(codes.size(), false);
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // After a trailing comma start equals the text's length, which substr allows; the empty piece
    // is then refused.
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto language = preferences::parse_catalog_language(piece);
    if (!language) return Failure{fmt::format("{} is invalid", key)};
    present[static_cast<std::size_t>(*language)] = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (!present[i]) continue;
    if (!out.empty()) out += ',';
    out += codes[i];
  }
  return out;
}

TextResult<std::string> price_list_id(std::string_view key, std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string();
  std::string_view digits = trimmed;
  // from_chars does not accept a plus sign, so one sign is removed first.
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // The first character must be a digit because from_chars would itself take a minus, as in "+-7".
  bool whole = !digits.empty() && digits.front() >= '0' && digits.front() <= '9' && ec == std::errc() && ptr == end;
  if (!whole || trimmed.front() == '-' || value <= 0)
    return Failure{fmt::format("{} must be empty or a price list id", key)};
  // Printing the number drops signs and leading zeros: "+007" becomes "7".
  return std::to_string(value);
}

}  // namespace

TextResult<std::string> validate_catalog_store_setting(std::string_view key, std::string_view text) {
  if (key == "catalog_languages") return catalog_languages(key, text);
  if (key == "active_price_list_id") return price_list_id(key, text);
  return Failure{fmt::format("unsupported store setting: {}", key)};
}

Result<std::optional<std::int64_t>> read_active_price_list_id(crud::CrudContext& ctx) {
  auto stored = require_store_setting(ctx, ctx.scope.location_name, kActivePriceListKey);
  if (!stored) return std::move(stored).error();
  std::string_view digits = *stored;
  if (digits.empty()) return std::optional<std::int64_t>{};
  const bool negative = digits.front() == '-';
  if (negative || digits.front() == '+') digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  // The minus is put back before parsing so that the lowest 64-bit value still fits.
  std::string whole = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (!all_digits || ec != std::errc() || ptr != whole.data() + whole.size())
    return new_app_error(errc::RUNTIME_STATE_INVALID, "active_price_list_id must be a number");
  return std::optional<std::int64_t>(value);
}

// Makes no check of its own; a text that is no integer would make the next read fail.
Result<void> write_active_price_list_id(crud::CrudContext& ctx, std::string_view value) {
  return save_store_setting(ctx, ctx.scope.location_name, kActivePriceListKey, value);
}

}  // namespace velmora::catalog
