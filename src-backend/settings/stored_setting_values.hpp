#pragma once

// Parsing of stored setting texts into their typed values for the settings
// readers. A stored value that is missing or does not parse is a broken state:
// RUNTIME_STATE_INVALID with the failure text as detail, never a default.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/fiscal_settings.hpp"
#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "shop/settings_kv.hpp"
#include "preferences/enumerations.hpp"
#include "printing/printing_settings.hpp"

namespace velmora::settings {

// On/off settings, stored and carried as the strings "true" and "false".
enum class BooleanText { True, False };
VELMORA_JSON_ENUM(BooleanText, (True, "true"), (False, "false"))

inline BooleanText boolean_text(bool value) { return value ? BooleanText::True : BooleanText::False; }

// "{text} is not a setting choice".
std::string not_a_setting_choice(std::string_view text);

// The member whose wire text equals the whole text (no trimming, exact case).
template <json::JsonEnum E>
TextResult<E> parse_setting_choice(std::string_view text) {
  if (auto member = preferences::parse_enum_text<E>(text)) return *member;
  return Failure{not_a_setting_choice(text)};
}

// One JSON array of strings followed by nothing but blanks; the reader's message otherwise.
TextResult<std::vector<std::string>> parse_setting_text_list(std::string_view text);
// One JSON array whose elements are "cash" or "card" (duplicates kept).
TextResult<std::vector<printing::CashDrawerCheckoutMethod>> parse_checkout_method_list(std::string_view text);

// The stored form of a list setting: one compact JSON array of strings.
std::string setting_value_to_json_text(const std::vector<std::string>& values);

// RUNTIME_STATE_INVALID (default public message) with the text as detail.
AppError stored_setting_error(std::string detail);

// The key's stored text; "{key} is required" as stored_setting_error.
Result<std::string> read_setting_text(const SettingMap& map, std::string_view key);

// The key's value parsed; "{key} is required" for a missing key, or the
// parser's text, as stored_setting_error.
template <class T>
Result<T> require_setting_choice(const SettingMap& map, std::string_view key,
                                 TextResult<T> (*parse)(std::string_view)) {
  VELMORA_ASSIGN_OR_RETURN(auto text, read_setting_text(map, key));
  auto parsed = parse(text);
  if (!parsed.ok()) return stored_setting_error(std::move(parsed).error());
  return std::move(parsed).value();
}

template <json::JsonEnum E>
Result<E> read_setting_choice(const SettingMap& map, std::string_view key) {
  return require_setting_choice<E>(map, key, &parse_setting_choice<E>);
}
// A JSON array of the set's wire texts.
template <json::JsonEnum E>
Result<std::vector<E>> read_setting_choice_list(const SettingMap& map, std::string_view key) {
  return require_setting_choice<std::vector<E>>(map, key, &json::decode_text<std::vector<E>>);
}
Result<std::vector<std::string>> read_setting_text_list(const SettingMap& map, std::string_view key);

// The keys of a scope that are parsed, with the contract name of their type
// ("StoreRegion", "BooleanText", "string[]", ...) and the check of a stored text.
struct ParsedSettingKey {
  std::string_view key;
  std::string_view type_name;
  TextResult<void> (*check)(std::string_view text);
};
std::span<const ParsedSettingKey> parsed_setting_keys(SettingScope scope);

// Every parsed key of the scope checked in table order; the first failure as
// stored_setting_error.
Result<void> check_parsed_settings(SettingScope scope, const SettingMap& map);

// Declares BooleanText and the fiscal and printing setting sets in the contract.
void declare_stored_setting_enumerations(json::TsCollector& collector);

}  // namespace velmora::settings
