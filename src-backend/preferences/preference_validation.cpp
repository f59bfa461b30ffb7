/*
 * Turns submitted setting text into the text to store, or into a refusal message, by finding the
 * key in a constant table chosen by scope and calling the check held beside it. Small adapters in
 * the unnamed namespace give shared validators the one (key, text) signature the tables need, with
 * enum types and integer bounds fixed as template arguments. A key missing from its scope's table
 * is refused whatever its text. The last two functions work from stored settings instead: they
 * read a terminal's language or a location's region and return a language enum or an error.
 */
#include "preferences/preference_validation.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/store_time.hpp"
#include "base/text.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/shortcut_map.hpp"

namespace velmora::preferences {

namespace {

TextResult<std::string> invalid(std::string_view key) { return Failure{fmt::format("{} is invalid", key)}; }

// Nothing is trimmed and empty text passes, so " x " is stored with both blanks.
TextResult<std::string> as_received(std::string_view, std::string_view text) { return std::string(text); }

// Call it only with a result known to hold an error, because error() is read without a test. Only
// the message survives; the error code is dropped, since a TextResult fails with plain text.
TextResult<std::string> failure_text(Result<void> refused) { return Failure{std::move(refused).error().message}; }

// A name: trimmed, required, bounded, without control characters.
TextResult<std::string> name_text(std::string_view key, std::string_view text) {
  // Blank text leaves here with the "is required" refusal. The length check below sees the trimmed
  // text, so surrounding blanks do not count towards kNameMaxLength.
  VELMORA_ASSIGN_OR_RETURN(auto kept, require_non_empty_setting(key, text));
  if (auto checked = check_name_text(kept, key, kNameMaxLength); !checked) return failure_text(std::move(checked));
  return kept;
}

TextResult<std::string> timezone(std::string_view, std::string_view text) { return validate_store_timezone(text); }

TextResult<std::string> boolean(std::string_view key, std::string_view text) { return parse_bool_setting(key, text); }

// The four enum adapters differ only in what they forgive before the exact comparison. This one
// trims and folds to lower case, so " LARGE" is stored as "large".
template <class E>
TextResult<std::string> lower_enum(std::string_view key, std::string_view text) {
  return check_enum_setting_value<E>(trim_lowercase(text), key);
}

template <class E>
TextResult<std::string> upper_enum(std::string_view key, std::string_view text) {
  return check_enum_setting_value<E>(trim_uppercase(text), key);
}

// Trims but leaves case alone: " 48 " becomes "48", while "40.0" matches no enum text and is
// refused.
template <class E>
TextResult<std::string> trimmed_enum(std::string_view key, std::string_view text) {
  return check_enum_setting_value<E>(std::string(trim_white_space(text)), key);
}

// Not even blanks are forgiven here: "6.1" passes and " 5.1" is refused.
template <class E>
TextResult<std::string> whole_enum(std::string_view key, std::string_view text) {
  return check_enum_setting_value<E>(std::string(text), key);
}

// The key is dropped, so a refusal for customer_display_language also reads "language is invalid".
TextResult<std::string> language(std::string_view, std::string_view text) {
  return check_ui_language_value(trim_lowercase(text));
}

// The bounds are template arguments because SettingCheck is a plain function pointer and cannot
// carry captured values. Both ends are included: integer_in<1, 20> takes 1 and 20 but not 0 or 21.
template <std::int64_t Min, std::int64_t Max>
TextResult<std::string> integer_in(std::string_view key, std::string_view text) {
  return validate_integer_range(key, text, Min, Max);
}

TextResult<std::string> shortcut_map(std::string_view, std::string_view text) {
  return validate_home_shortcut_map(text);
}

// Stores the parser's canonical text, not the submitted one, so blanks between JSON tokens
// disappear.
TextResult<std::string> capabilities(std::string_view, std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(auto parsed, parse_enabled_capabilities(text));
  return std::move(parsed.canonical_text);
}

// Keys must be unique within a table, as the lookup stops at the first match. Each key also needs
// a row owned by Settings in the defaults table of the same scope; the tests compare the two.
constexpr SettingRule kStoreRules[] = {
    {"shop_name", name_text},
    {"timezone", timezone},
    {"store_region", upper_enum<StoreRegion>},
};

constexpr SettingRule kGlobalRules[] = {
    {"invitation_code", as_received},
    {"currency", upper_enum<Currency>},
    {"enabled_capabilities", capabilities},
};

constexpr SettingRule kTerminalRules[] = {
    {"home_columns", integer_in<1, 20>},
    {"home_workbench_size", lower_enum<HomeWorkbenchSize>},
    {"ui_text_size", lower_enum<UiTextSize>},
    {"ui_font_family", lower_enum<UiFontFamily>},
    {"ui_theme", lower_enum<UiTheme>},
    {"button_base_height", trimmed_enum<ButtonBaseHeight>},
    {"home_shortcut_map", shortcut_map},
    {"touch_keyboard_enabled", boolean},
    {"touch_button_sound_enabled", boolean},
    {"toast_sound_enabled", boolean},
    {"modal_action_size", lower_enum<ModalControlSize>},
    {"modal_keypad_size", lower_enum<ModalControlSize>},
    {"customer_display_enabled", boolean},
    {"customer_display_output", lower_enum<CustomerDisplayOutput>},
    {"customer_display_language", language},
    {"customer_display_usb_port", as_received},
    {"customer_display_baud_rate", trimmed_enum<CustomerDisplayBaudRate>},
    {"customer_display_columns", integer_in<8, 40>},
    {"customer_display_rows", integer_in<1, 4>},
    {"customer_display_command_mode", lower_enum<CustomerDisplayCommandMode>},
    {"customer_display_idle_text", as_received},
    {"language", language},
    {"card_terminal", lower_enum<CardTerminalSetting>},
    {"card_terminal_charge_enabled", boolean},
    {"card_terminal_refund_enabled", boolean},
    {"redsys_tpvpc_merchant_code", validate_redsys_merchant_code},
    {"redsys_tpvpc_terminal", validate_redsys_terminal_number},
    {"redsys_tpvpc_port", as_received},
    {"redsys_tpvpc_protocol_version", whole_enum<RedsysTpvpcProtocolVersion>},
    {"redsys_tpvpc_signing_key", as_received},
};


// True for empty text, so callers must deal with emptiness themselves.
bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::span<const SettingRule> preference_setting_rules(SettingScope scope) {
  switch (scope) {
    case SettingScope::Global: return kGlobalRules;
    case SettingScope::Store: return kStoreRules;
    case SettingScope::Terminal: return kTerminalRules;
  }
  // Reached when the scope matches no case; the empty span then makes every key unsupported.
  return {};
}

// The key is handed on to the check as well, so that a check shared by several keys can name the
// right one in its refusal.
TextResult<std::string> validate_preference_setting(SettingScope scope, std::string_view key, std::string_view text) {
  for (const auto& rule : preference_setting_rules(scope)) {
    if (rule.key == key) return rule.check(key, text);
  }
  return Failure{fmt::format("unsupported {} setting: {}", setting_scope_name(scope), key)};
}

TextResult<std::string> validate_store_setting_value(std::string_view key, std::string_view text) {
  return validate_preference_setting(SettingScope::Store, key, text);
}

TextResult<std::string> validate_global_setting_value(std::string_view key, std::string_view text) {
  return validate_preference_setting(SettingScope::Global, key, text);
}

TextResult<std::string> validate_terminal_setting_value(std::string_view key, std::string_view text) {
  return validate_preference_setting(SettingScope::Terminal, key, text);
}

std::span<const std::string_view> supported_store_timezones() { return SUPPORTED_STORE_TIMEZONES; }

TextResult<std::string> validate_integer_range(std::string_view key, std::string_view text, std::int64_t minimum,
                                               std::int64_t maximum) {
  std::string_view trimmed = trim_white_space(text);
  std::string_view digits = trimmed;
  bool negative = false;
  // At most one sign is removed, so "+-4" still fails the digit test.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone "+" leaves no digits, which all_ascii_digits alone would let through.
  if (digits.empty() || !all_ascii_digits(digits)) return invalid(key);
  // Read with the sign so that the most negative value fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  // std::from_chars accepts a leading minus but not a plus, which is why the text was rebuilt
  // without the plus. A number too large for 64 bits, such as 99999999999999999999, sets ec and is
  // refused.
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return invalid(key);
  if (value < minimum || value > maximum) return invalid(key);
  // The text is kept rather than the parsed number, so "04" stays "04" and "+4" keeps its sign.
  return std::string(trimmed);
}

TextResult<std::string> validate_redsys_merchant_code(std::string_view key, std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  // Blank text is accepted and stored as empty, which is also this key's default.
  if (trimmed.empty()) return std::string();
  if (trimmed.size() != 9 || !all_ascii_digits(trimmed)) return invalid(key);
  return std::string(trimmed);
}

TextResult<std::string> validate_redsys_terminal_number(std::string_view key, std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string();
  if (!all_ascii_digits(trimmed)) return invalid(key);
  // For zeros only, find_first_not_of gives npos, and substr would throw on it; the clamp to
  // size() yields an empty rest instead. "007" has its first other digit at index 2 and gives "7",
  // "000" gives "" and is refused below, and "100" keeps three digits and is refused, so the range
  // is 1 to 99.
  std::string_view rest = trimmed.substr(std::min(trimmed.find_first_not_of('0'), trimmed.size()));
  if (rest.empty() || rest.size() > 2) return invalid(key);
  return std::string(rest);
}

Result<UiLanguage> load_terminal_language(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view terminal_id) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_setting(ctx,
                                                     terminal_setting_owner(std::string(location_name),
                                                                            std::string(terminal_id)),
                                                     "language"));
  if (!stored) return new_app_error(errc::RUNTIME_STATE_INVALID, "terminal_settings.language is required");
  // The stored text is parsed as it stands, with no trimming or case folding: a stored "CN" is an
  // error here, although validation would have turned it into "cn" before saving.
  auto language = parse_enum_text<UiLanguage>(*stored);
  if (!language) return new_app_error(errc::RUNTIME_STATE_INVALID, "terminal_settings.language is invalid");
  return *language;
}

Result<CustomerLanguage> store_region_default_language(crud::CrudContext& ctx, std::string_view location_name) {
  auto region = require_store_setting(ctx, location_name, "store_region");
  if (!region) return std::move(region).error();
  return region.value() == "IT" ? CustomerLanguage::It : CustomerLanguage::Es;
}

}  // namespace velmora::preferences
