/*
 * Fixes the wire text of each preference enumeration, since those texts are stored and sent. Each
 * set is taken through text, member and JSON and back, then near misses, the messages of the
 * checks and the contract declarations are tested.
 */
#include "preferences/enumerations.hpp"

#include <gtest/gtest.h>

namespace velmora::preferences {
namespace {

// Compares the whole list first, so a missing, extra or reordered member fails even if each text
// converts correctly.
template <class E>
void expect_wire_texts(const std::vector<std::string_view>& expected) {
  EXPECT_EQ(enum_texts<E>(), expected);
  for (std::string_view text : expected) {
    auto value = parse_enum_text<E>(text);
    // A fatal assertion leaves only this helper, so the calls for the other sets still run.
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(enum_text(*value), text);
    // Quotes are added by hand because the decoder expects a JSON string. This works without
    // escaping as none of the wire texts needs it.
    auto decoded = json::decode_text<E>("\"" + std::string(text) + "\"");
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, *value);
    EXPECT_EQ(json::write_sorted(json::encode(*value)), "\"" + std::string(text) + "\"");
  }
}

TEST(PreferenceEnumerations, WireTextsInDeclarationOrderRoundTrip) {
  expect_wire_texts<ButtonBaseHeight>({"40", "44", "48", "52", "56", "60"});
  expect_wire_texts<ModalControlSize>({"compact", "standard", "large", "extra_large"});
  expect_wire_texts<CustomerDisplayOutput>({"screen", "usb_vfd"});
  expect_wire_texts<CustomerDisplayBaudRate>({"9600", "19200", "38400"});
  expect_wire_texts<CustomerDisplayCommandMode>({"escpos", "plain_text"});
  expect_wire_texts<UiTextSize>({"small", "medium", "large", "extra_large", "maximum"});
  expect_wire_texts<UiFontFamily>({"mona_sans", "arial", "segoe_ui", "noto_sans_sc", "sans_serif"});
  expect_wire_texts<UiTheme>({"white", "yellow"});
  expect_wire_texts<CardTerminalSetting>({"off", "redsys_tpvpc"});
  // The empty text is a real member of this set and must survive the round trip like the others.
  expect_wire_texts<RedsysTpvpcProtocolVersion>({"", "5.1", "6.1", "8.1"});
  expect_wire_texts<CustomerLanguage>({"es", "cn", "en", "it"});
  expect_wire_texts<HomeWorkbenchSize>({"small", "medium", "large"});
  expect_wire_texts<Currency>({"EUR"});
  expect_wire_texts<UiLanguage>({"cn", "es"});
  expect_wire_texts<StoreRegion>({"ES", "IT"});
}

// Numeric-looking texts are compared as text, so "040" and "40.0" do not match "40". Case and
// trailing line breaks count as well.
TEST(PreferenceEnumerations, RecognitionIsExact) {
  EXPECT_FALSE(parse_enum_text<ButtonBaseHeight>("040"));
  EXPECT_FALSE(parse_enum_text<ButtonBaseHeight>(" 40"));
  EXPECT_FALSE(parse_enum_text<ButtonBaseHeight>("40.0"));
  EXPECT_FALSE(parse_enum_text<StoreRegion>("es"));
  EXPECT_FALSE(parse_enum_text<Currency>("eur"));
  EXPECT_FALSE(parse_enum_text<UiTheme>("white "));
  EXPECT_FALSE(parse_enum_text<UiTheme>("white\n"));
  EXPECT_TRUE(parse_enum_text<RedsysTpvpcProtocolVersion>(""));
  EXPECT_FALSE(parse_enum_text<UiTheme>(""));
  EXPECT_FALSE(parse_enum_text<Currency>(""));
  EXPECT_TRUE(parse_enum_text<UiLanguage>("es"));
  EXPECT_FALSE(parse_enum_text<UiLanguage>("en"));
  EXPECT_EQ(parse_catalog_language("en"), CustomerLanguage::En);
  EXPECT_FALSE(parse_catalog_language("EN"));
  // The JSON decoder must refuse what the text lookup refuses; "en" belongs to CustomerLanguage
  // but not to UiLanguage.
  auto refused = json::decode_text<UiLanguage>(R"("en")");
  EXPECT_FALSE(refused.ok());
}

TEST(PreferenceEnumerations, ChecksNameTheirKeyExceptLanguage) {
  EXPECT_EQ(check_enum_setting_value<UiTheme>("black", "ui_theme").error(), "ui_theme is invalid");
  EXPECT_EQ(check_enum_setting_value<ModalControlSize>("x", "modal_keypad_size").error(),
            "modal_keypad_size is invalid");
  // An accepted empty text is returned as a success, distinct from a failure.
  EXPECT_EQ(*check_enum_setting_value<RedsysTpvpcProtocolVersion>("", "redsys_tpvpc_protocol_version"), "");
  EXPECT_EQ(check_ui_language_value("en").error(), "language is invalid");
  EXPECT_EQ(*check_ui_language_value("cn"), "cn");
}

TEST(PreferenceEnumerations, ContractDeclaresEachSetOnce) {
  json::TsCollector ts;
  declare_preference_enumerations(ts);
  // The second call must neither conflict with the first nor add to the fifteen declarations.
  declare_preference_enumerations(ts);
  EXPECT_FALSE(ts.conflict().has_value());
  EXPECT_EQ(ts.declarations().size(), 15u);
  EXPECT_EQ(ts.declarations().at("ButtonBaseHeight"),
            R"(type ButtonBaseHeight = "40" | "44" | "48" | "52" | "56" | "60";)");
  EXPECT_EQ(ts.declarations().at("Currency"), R"(type Currency = "EUR";)");
  EXPECT_EQ(ts.declarations().at("RedsysTpvpcProtocolVersion"),
            R"(type RedsysTpvpcProtocolVersion = "" | "5.1" | "6.1" | "8.1";)");
  EXPECT_EQ(ts.declarations().at("UiLanguage"), R"(type UiLanguage = "cn" | "es";)");
}

}  // namespace
}  // namespace velmora::preferences
