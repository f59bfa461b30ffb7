/*
 * Pins how stored setting texts are parsed, from single values up to whole scopes. The tests go
 * from the bare parsers to the map readers, then run the key tables over the collected defaults,
 * and end with the contract declarations. Most messages are compared word for word, so rewording
 * one in the code fails here. Each test builds its own data, so their order does not matter.
 */
#include "settings/stored_setting_values.hpp"

#include <gtest/gtest.h>

#include "preferences/setting_defaults.hpp"

namespace velmora::settings {
namespace {

using printing::CashDrawerCheckoutMethod;

TEST(StoredSettingValues, ChoicesCompareTheWholeTextExactly) {
  EXPECT_EQ(*parse_setting_choice<BooleanText>("true"), BooleanText::True);
  // Only the exact lower-case wire text counts; there is no case folding.
  EXPECT_EQ(parse_setting_choice<BooleanText>("True").error(), "True is not a setting choice");
  // The blank makes the value invalid and must survive into the message, which shows that nothing
  // is trimmed on the way.
  EXPECT_EQ(parse_setting_choice<printing::ThermalPaperSize>(" 80mm").error(), " 80mm is not a setting choice");
  EXPECT_TRUE(parse_setting_choice<printing::ThermalPaperSize>("80mm").ok());
  // "A4" is refused as a thermal size and accepted as an invoice size just below, so the two sets
  // must not be merged.
  EXPECT_FALSE(parse_setting_choice<printing::ThermalPaperSize>("A4").ok());
  EXPECT_EQ(*parse_setting_choice<printing::InvoicePaperSize>("A4"), printing::InvoicePaperSize::A4);
  EXPECT_EQ(parse_setting_choice<fiscal::TaxType>("").error(), " is not a setting choice");
  EXPECT_EQ(*parse_setting_choice<fiscal::FiscalProviderSetting>("ticketbai_araba"),
            fiscal::FiscalProviderSetting::TicketbaiAraba);
  EXPECT_EQ(*parse_setting_choice<preferences::RedsysTpvpcProtocolVersion>(""),
            preferences::RedsysTpvpcProtocolVersion::Unset);
}

TEST(StoredSettingValues, Lists) {
  EXPECT_TRUE(parse_setting_text_list("[]")->empty());
  // Blanks and a newline around the array are allowed, and the repeated "a" is kept, so the list
  // is not treated as a set.
  EXPECT_EQ(*parse_setting_text_list(" [\"a\",\"a\"] \n"), (std::vector<std::string>{"a", "a"}));
  EXPECT_FALSE(parse_setting_text_list("").ok());
  // Anything but blanks after the array refuses the whole text, even though the array itself is
  // well formed.
  EXPECT_FALSE(parse_setting_text_list("[\"a\"]x").ok());
  // A number is not converted to a string.
  EXPECT_FALSE(parse_setting_text_list("[1]").ok());
  EXPECT_EQ(parse_checkout_method_list("[\"cash\",\"cash\"]")->size(), 2u);
  EXPECT_FALSE(parse_checkout_method_list("[\"Cash\"]").ok());

  EXPECT_EQ(setting_value_to_json_text({}), "[]");
  const std::vector<std::string> odd = {"a\"b\\", "\t\x01", "añ"};
  EXPECT_EQ(setting_value_to_json_text(odd), R"(["a\"b\\","\t\u0001","añ"])");
  // The round trip proves that the escaping above loses nothing.
  EXPECT_EQ(*parse_setting_text_list(setting_value_to_json_text(odd)), odd);
}

TEST(StoredSettingValues, ReadFailuresAreRuntimeStateInvalid) {
  // Holds one value with the wrong case, one list with text after the array and one good value;
  // ui_theme is left out on purpose to get the missing-key error.
  SettingMap map{{"touch_keyboard_enabled", "True"}, {"tax_rates", "[\"21.00\"] x"}, {"paper_size", "80mm"}};
  auto missing = read_setting_choice<preferences::UiTheme>(map, "ui_theme");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, errc::RUNTIME_STATE_INVALID);
  // The public message stays general, and what went wrong is found only in the detail.
  EXPECT_EQ(missing.error().message, "应用状态不可用，请重试");
  EXPECT_EQ(missing.error().detail, "ui_theme is required");
  EXPECT_EQ(read_setting_choice<BooleanText>(map, "touch_keyboard_enabled").error().detail,
            "True is not a setting choice");
  auto list = read_setting_text_list(map, "tax_rates");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().code, errc::RUNTIME_STATE_INVALID);
  // Looks for the position alone, because the rest of the text comes from the JSON reader.
  EXPECT_NE(list.error().detail->find("line 1"), std::string::npos);
  EXPECT_EQ(*read_setting_choice<printing::ThermalPaperSize>(map, "paper_size"), printing::ThermalPaperSize::Mm80);
}

// The defaults of every scope parse; the table names only keys of the scope.
TEST(StoredSettingValues, DefaultsPassEveryParsedKey) {
  SettingMap store = preferences::collect_store_setting_defaults("Centro");
  auto global = preferences::collect_global_setting_defaults("laundry");
  ASSERT_TRUE(global.ok());
  SettingMap terminal = preferences::collect_terminal_setting_defaults();
  EXPECT_TRUE(check_parsed_settings(SettingScope::Store, store).ok());
  EXPECT_TRUE(check_parsed_settings(SettingScope::Global, *global).ok());
  EXPECT_TRUE(check_parsed_settings(SettingScope::Terminal, terminal).ok());
  // The counts catch an entry added or dropped by accident; a deliberate change to a table has to
  // change them too.
  EXPECT_EQ(parsed_setting_keys(SettingScope::Store).size(), 7u);
  EXPECT_EQ(parsed_setting_keys(SettingScope::Global).size(), 3u);
  EXPECT_EQ(parsed_setting_keys(SettingScope::Terminal).size(), 31u);
  // Catches a key placed in the wrong scope's table, which the default checks would show only as a
  // missing key. The streamed key names the culprit.
  for (SettingScope scope : {SettingScope::Store, SettingScope::Global, SettingScope::Terminal}) {
    for (const auto& entry : parsed_setting_keys(scope))
      EXPECT_TRUE(preferences::setting_key_owner(scope, entry.key).has_value()) << entry.key;
  }

  terminal["redsys_tpvpc_protocol_version"] = "";
  EXPECT_TRUE(check_parsed_settings(SettingScope::Terminal, terminal).ok());
  terminal["invoice_paper_size"] = "A4";
  // The invoice size set above is valid, so the refusal can come only from paper_size.
  terminal["paper_size"] = "A4";
  auto refused = check_parsed_settings(SettingScope::Terminal, terminal);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "A4 is not a setting choice");
  // With the key gone the same walk stops at the same entry, now with the missing-key text in
  // place of the parser's.
  terminal.erase("paper_size");
  EXPECT_EQ(check_parsed_settings(SettingScope::Terminal, terminal).error().detail, "paper_size is required");
}

TEST(StoredSettingValues, DeclaresTheSetsInTheContract) {
  json::TsCollector collector;
  declare_stored_setting_enumerations(collector);
  const auto& d = collector.declarations();
  // Includes sets that declare_stored_setting_enumerations reaches only through the printing and
  // fiscal declarations, such as CashDrawerCheckoutMethod and TaxType.
  for (const char* name : {"BooleanText", "ThermalPaperSize", "InvoicePaperSize", "CashDrawerTemplate",
                           "ReceiptPrintMode", "InvoicePrintMethod", "CashDrawerCheckoutMethod",
                           "GiftCardReceiptTitle", "TaxType", "FiscalProviderSetting", "FiscalEnvironment"})
    EXPECT_TRUE(d.contains(name)) << name;
  // The wire texts must appear as a union in the order in which the enumeration lists them.
  EXPECT_NE(d.at("BooleanText").find("\"true\" | \"false\""), std::string::npos) << d.at("BooleanText");
}

}  // namespace
}  // namespace velmora::settings
