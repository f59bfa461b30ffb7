/*
 * Holds the non-template checks for the two language sets and registers the preference
 * enumerations with the contract collector. The sets differ: "en" is a catalog language but not a
 * user interface language.
 */
#include "preferences/enumerations.hpp"

namespace velmora::preferences {

// On success the text comes back unchanged, not as an enum member.
TextResult<std::string> check_ui_language_value(std::string value) {
  if (parse_enum_text<UiLanguage>(value)) return value;
  return Failure{std::string("language is invalid")};
}

std::optional<CustomerLanguage> parse_catalog_language(std::string_view text) {
  return parse_enum_text<CustomerLanguage>(text);
}

// Only the effect on the collector matters, so the returned values are discarded. A new
// enumeration must be added here to be declared through this function.
void declare_preference_enumerations(json::TsCollector& collector) {
  (void)json::ts_type<ButtonBaseHeight>(collector);
  (void)json::ts_type<ModalControlSize>(collector);
  (void)json::ts_type<CustomerDisplayOutput>(collector);
  (void)json::ts_type<CustomerDisplayBaudRate>(collector);
  (void)json::ts_type<CustomerDisplayCommandMode>(collector);
  (void)json::ts_type<UiTextSize>(collector);
  (void)json::ts_type<UiFontFamily>(collector);
  (void)json::ts_type<UiTheme>(collector);
  (void)json::ts_type<CardTerminalSetting>(collector);
  (void)json::ts_type<RedsysTpvpcProtocolVersion>(collector);
  (void)json::ts_type<CustomerLanguage>(collector);
  (void)json::ts_type<HomeWorkbenchSize>(collector);
  (void)json::ts_type<Currency>(collector);
  (void)json::ts_type<UiLanguage>(collector);
  (void)json::ts_type<StoreRegion>(collector);
}

}  // namespace velmora::preferences
