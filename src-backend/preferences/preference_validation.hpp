#pragma once

// Validators of the setting keys the preferences feature owns, one per scope:
// (key, submitted text) -> the text to store, or a refusal message. Each
// scope's rules are one table of (key, check).

#include <span>
#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "shop/settings_kv.hpp"
#include "preferences/enumerations.hpp"

namespace velmora::preferences {

using SettingCheck = TextResult<std::string> (*)(std::string_view key, std::string_view text);

struct SettingRule {
  std::string_view key;
  SettingCheck check;
};

// The rules of the keys this feature owns in the scope (3 store, 3 global, 30 terminal).
std::span<const SettingRule> preference_setting_rules(SettingScope scope);

// Refuses keys the feature does not own with "unsupported {scope} setting: {key}".
TextResult<std::string> validate_preference_setting(SettingScope scope, std::string_view key, std::string_view text);
TextResult<std::string> validate_store_setting_value(std::string_view key, std::string_view text);
TextResult<std::string> validate_global_setting_value(std::string_view key, std::string_view text);
TextResult<std::string> validate_terminal_setting_value(std::string_view key, std::string_view text);

// The 33 store time zones, in order (SUPPORTED_STORE_TIMEZONES).
std::span<const std::string_view> supported_store_timezones();

// Trimmed whole number (optional sign) from minimum to maximum; the trimmed
// text as received, else "{key} is invalid".
TextResult<std::string> validate_integer_range(std::string_view key, std::string_view text, std::int64_t minimum,
                                               std::int64_t maximum);
TextResult<std::string> validate_redsys_merchant_code(std::string_view key, std::string_view text);
TextResult<std::string> validate_redsys_terminal_number(std::string_view key, std::string_view text);

// The stored "language" of a terminal: RUNTIME_STATE_INVALID with detail
// "terminal_settings.language is required" / "... is invalid".
Result<UiLanguage> load_terminal_language(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view terminal_id);
// "it" for the store region "IT" of the location, else "es".
Result<CustomerLanguage> store_region_default_language(crud::CrudContext& ctx, std::string_view location_name);

}  // namespace velmora::preferences
