/*
 * Turns stored setting texts into typed values and reports a missing or unparsable one as a broken
 * state. The parsers work on a bare text and fail with a message; the map readers fetch the text
 * first and wrap either failure in the same kind of error. Three constant tables, one per scope,
 * pair a key with its contract type name and a check built on those same parsers, and
 * check_parsed_settings walks one table over a map. A key that is in no table passes through that
 * walk unnoticed.
 */
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {

namespace {

using namespace preferences;
using namespace printing;
using fiscal::FiscalEnvironment;
using fiscal::FiscalProviderSetting;
using fiscal::TaxType;

// Drops the parsed value and keeps only success or the message. That gives parsers with different
// result types one signature, so they fit the check pointer of ParsedSettingKey.
template <json::JsonEnum E>
TextResult<void> choice(std::string_view text) {
  auto parsed = parse_setting_choice<E>(text);
  if (!parsed.ok()) return Failure{std::move(parsed).error()};
  return {};
}

// The list counterpart of choice: any JSON array of strings passes, whatever the strings say.
TextResult<void> text_list(std::string_view text) {
  auto parsed = parse_setting_text_list(text);
  if (!parsed.ok()) return Failure{std::move(parsed).error()};
  return {};
}

// Stricter than text_list, since each element must be a known method: ["cash"] passes and ["Cash"]
// is refused.
TextResult<void> checkout_methods(std::string_view text) {
  auto parsed = parse_checkout_method_list(text);
  if (!parsed.ok()) return Failure{std::move(parsed).error()};
  return {};
}

// The type name and the template argument are written separately, so a change of type has to touch
// both. The order of entries decides which failure is reported first. The tests fix the size of
// each of the three tables, so a new entry needs a new count there.
constexpr ParsedSettingKey kStoreKeys[] = {
    {"store_region", "StoreRegion", choice<StoreRegion>},
    {"tax_type", "TaxType", choice<TaxType>},
    {"tax_rates", "string[]", text_list},
    {"gift_card_receipt_title", "GiftCardReceiptTitle", choice<GiftCardReceiptTitle>},
    {"order_barcode_print_enabled", "BooleanText", choice<BooleanText>},
    {"receipt_tax_breakdown_print_enabled", "BooleanText", choice<BooleanText>},
    {"garment_note_presets", "string[]", text_list},
};

// The table has static storage, so the span handed out by parsed_setting_keys stays valid for the
// whole run.
constexpr ParsedSettingKey kGlobalKeys[] = {
    {"currency", "Currency", choice<Currency>},
    {"fiscal_provider", "FiscalProviderSetting", choice<FiscalProviderSetting>},
    {"fiscal_environment", "FiscalEnvironment", choice<FiscalEnvironment>},
};

// Several keys can share one type, as modal_action_size and modal_keypad_size do. The two paper
// sizes do not: "A4" is valid for invoice_paper_size and refused for paper_size.
constexpr ParsedSettingKey kTerminalKeys[] = {
    {"home_workbench_size", "HomeWorkbenchSize", choice<HomeWorkbenchSize>},
    {"ui_text_size", "UiTextSize", choice<UiTextSize>},
    {"ui_font_family", "UiFontFamily", choice<UiFontFamily>},
    {"ui_theme", "UiTheme", choice<UiTheme>},
    {"button_base_height", "ButtonBaseHeight", choice<ButtonBaseHeight>},
    {"touch_keyboard_enabled", "BooleanText", choice<BooleanText>},
    {"modal_action_size", "ModalControlSize", choice<ModalControlSize>},
    {"modal_keypad_size", "ModalControlSize", choice<ModalControlSize>},
    {"touch_button_sound_enabled", "BooleanText", choice<BooleanText>},
    {"toast_sound_enabled", "BooleanText", choice<BooleanText>},
    {"customer_display_enabled", "BooleanText", choice<BooleanText>},
    {"customer_display_output", "CustomerDisplayOutput", choice<CustomerDisplayOutput>},
    {"customer_display_language", "UiLanguage", choice<UiLanguage>},
    {"customer_display_baud_rate", "CustomerDisplayBaudRate", choice<CustomerDisplayBaudRate>},
    {"customer_display_command_mode", "CustomerDisplayCommandMode", choice<CustomerDisplayCommandMode>},
    {"language", "UiLanguage", choice<UiLanguage>},
    {"card_terminal", "CardTerminalSetting", choice<CardTerminalSetting>},
    {"card_terminal_charge_enabled", "BooleanText", choice<BooleanText>},
    {"card_terminal_refund_enabled", "BooleanText", choice<BooleanText>},
    {"redsys_tpvpc_protocol_version", "RedsysTpvpcProtocolVersion", choice<RedsysTpvpcProtocolVersion>},
    {"receipt_auto_print", "BooleanText", choice<BooleanText>},
    {"invoice_auto_print", "BooleanText", choice<BooleanText>},
    {"cash_drawer_shortcut_enabled", "BooleanText", choice<BooleanText>},
    {"cash_drawer_open_on_checkout_methods", "CashDrawerCheckoutMethod[]", checkout_methods},
    {"printer_cut_after_print_enabled", "BooleanText", choice<BooleanText>},
    {"ticket_store_copy_enabled", "BooleanText", choice<BooleanText>},
    {"cash_drawer_template", "CashDrawerTemplate", choice<CashDrawerTemplate>},
    {"paper_size", "ThermalPaperSize", choice<ThermalPaperSize>},
    {"receipt_print_mode", "ReceiptPrintMode", choice<ReceiptPrintMode>},
    {"invoice_print_method", "InvoicePrintMethod", choice<InvoicePrintMethod>},
    {"invoice_paper_size", "InvoicePaperSize", choice<InvoicePaperSize>},
};

}  // namespace

// The text is quoted as it came, blanks included, so " 80mm" shows its leading blank in the
// message.
std::string not_a_setting_choice(std::string_view text) { return std::string(text) + " is not a setting choice"; }

TextResult<std::vector<std::string>> parse_setting_text_list(std::string_view text) {
  return json::decode_text<std::vector<std::string>>(text);
}

// The element type does the checking: decoding fails on a string outside the set, so no second
// pass over the list is needed.
TextResult<std::vector<CashDrawerCheckoutMethod>> parse_checkout_method_list(std::string_view text) {
  return json::decode_text<std::vector<CashDrawerCheckoutMethod>>(text);
}

// The inverse of parse_setting_text_list: quotes, backslashes and control characters are escaped
// by the JSON writer, so the written text parses back to the same strings. No values give "[]".
std::string setting_value_to_json_text(const std::vector<std::string>& values) {
  boost::json::array out;
  out.reserve(values.size());
  for (const auto& v : values) out.emplace_back(v);
  return json::write_ordered(out);
}

AppError stored_setting_error(std::string detail) {
  return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(detail));
}

// Every map reader here goes through this function, so a missing key gets the same error code and
// wording whatever its type.
Result<std::string> read_setting_text(const SettingMap& map, std::string_view key) {
  auto text = require_map_value(map, key);
  if (!text.ok()) return stored_setting_error(std::move(text).error());
  return std::move(*text);
}

Result<std::vector<std::string>> read_setting_text_list(const SettingMap& map, std::string_view key) {
  return require_setting_choice<std::vector<std::string>>(map, key, &parse_setting_text_list);
}


// Has one case per table; a new scope with parsed keys needs both a table and a case.
std::span<const ParsedSettingKey> parsed_setting_keys(SettingScope scope) {
  switch (scope) {
    case SettingScope::Store: return kStoreKeys;
    case SettingScope::Global: return kGlobalKeys;
    case SettingScope::Terminal: return kTerminalKeys;
  }
  // Reached only by a scope outside the three cases. The empty span then makes
  // check_parsed_settings succeed without looking at a key.
  return {};
}

// Stops at the first failure and leaves the map as it is. Keys in the map that the table does not
// name are ignored.
Result<void> check_parsed_settings(SettingScope scope, const SettingMap& map) {
  for (const auto& entry : parsed_setting_keys(scope)) {
    VELMORA_ASSIGN_OR_RETURN(auto text, read_setting_text(map, entry.key));
    auto checked = entry.check(text);
    // The detail holds the parser's text and not the key: a paper_size of "A4" is reported as "A4
    // is not a setting choice". A missing key, by contrast, is named.
    if (!checked.ok()) return stored_setting_error(std::move(checked).error());
  }
  return {};
}

// The calls are made for their effect on the collector, which records each declaration; the
// returned values are not needed, hence the void casts.
void declare_stored_setting_enumerations(json::TsCollector& collector) {
  (void)json::ts_type<BooleanText>(collector);
  (void)json::ts_type<ThermalPaperSize>(collector);
  (void)json::ts_type<InvoicePaperSize>(collector);
  (void)json::ts_type<CashDrawerTemplate>(collector);
  (void)json::ts_type<ReceiptPrintMode>(collector);
  (void)json::ts_type<InvoicePrintMethod>(collector);
  // The printing and fiscal parts declare their own sets, so types such as TaxType reach the
  // contract without being listed here.
  declare_printing_setting_enumerations(collector);
  fiscal::declare_fiscal_setting_enumerations(collector);
}

}  // namespace velmora::settings
