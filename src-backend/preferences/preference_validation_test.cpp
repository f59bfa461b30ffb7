/*
 * Exercises the setting validators, the shortcut key and map rules, and the two language reads.
 * Most checks run from tables that pair an input with either its stored text or its refusal
 * message. The rule tables are also compared with the default tables, so a key added to only one
 * of them fails. The language tests share a fixture that inserts one location and one terminal,
 * and each begins with the setting absent before saving values and reading them back.
 */
#include "preferences/preference_validation.hpp"

#include <gtest/gtest.h>

#include "preferences/setting_defaults.hpp"
#include "preferences/shortcut_map.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::preferences {
namespace {

// An empty refusal marks the case as accepted, so stored may itself be empty: invitation_code ""
// is accepted and stored as "". In a refused case stored is not looked at.
struct Case {
  SettingScope scope;
  std::string key;
  std::string input;
  std::string stored;   // when accepted
  std::string refusal;  // when refused
};

// Short names keep the table rows readable; the coverage test below also loops over them.
constexpr auto S = SettingScope::Store;
constexpr auto G = SettingScope::Global;
constexpr auto T = SettingScope::Terminal;

// One table of cases per scope: accepted values with their stored text,
// refused values with their message.
const Case kCases[] = {
    // store
    {S, "shop_name", "  Centro ", "Centro", ""},
    {S, "shop_name", "   ", "", "shop_name is required"},
    {S, "timezone", " Europe/Madrid ", "Europe/Madrid", ""},
    {S, "timezone", "Atlantic/Canary", "Atlantic/Canary", ""},
    {S, "timezone", " europe/madrid", "", "unsupported store timezone: europe/madrid"},
    {S, "timezone", "UTC", "", "unsupported store timezone: UTC"},
    {S, "store_region", " it ", "IT", ""},
    {S, "store_region", "FR", "", "store_region is invalid"},
    {S, "tax_rate", "21.00", "", "unsupported store setting: tax_rate"},
    // global
    {G, "invitation_code", "", "", ""},
    {G, "invitation_code", " x ", " x ", ""},
    {G, "currency", " eur", "EUR", ""},
    {G, "currency", "USD", "", "currency is invalid"},
    {G, "enabled_capabilities",
     R"([ "catalog","clients","orders","administration","printing","report","settings","workers" ])",
     R"(["catalog","clients","orders","administration","printing","report","settings","workers"])", ""},
    {G, "enabled_capabilities", "[]", "", "locked capability must stay enabled: catalog"},
    {G, "fiscal_provider", "none", "", "unsupported global setting: fiscal_provider"},
    // terminal
    {T, "home_columns", " 20 ", "20", ""},
    {T, "home_columns", "+4", "+4", ""},
    {T, "home_columns", "04", "04", ""},
    {T, "home_columns", "21", "", "home_columns is invalid"},
    {T, "home_columns", "0", "", "home_columns is invalid"},
    {T, "home_columns", "+", "", "home_columns is invalid"},
    {T, "home_columns", "", "", "home_columns is invalid"},
    {T, "home_columns", "99999999999999999999", "", "home_columns is invalid"},
    {T, "home_workbench_size", " LARGE", "large", ""},
    {T, "home_workbench_size", "maximum", "", "home_workbench_size is invalid"},
    {T, "ui_text_size", "Extra_Large", "extra_large", ""},
    {T, "ui_font_family", "SEGOE_UI", "segoe_ui", ""},
    {T, "ui_theme", "  WHITE ", "white", ""},
    {T, "ui_theme", "black", "", "ui_theme is invalid"},
    {T, "button_base_height", " 48 ", "48", ""},
    {T, "button_base_height", "50", "", "button_base_height is invalid"},
    {T, "button_base_height", "40.0", "", "button_base_height is invalid"},
    {T, "touch_keyboard_enabled", " TRUE ", "true", ""},
    {T, "toast_sound_enabled", "False", "false", ""},
    {T, "touch_button_sound_enabled", "1", "", "touch_button_sound_enabled is invalid"},
    {T, "customer_display_enabled", "yes", "", "customer_display_enabled is invalid"},
    {T, "modal_action_size", "Compact", "compact", ""},
    {T, "modal_keypad_size", "huge", "", "modal_keypad_size is invalid"},
    {T, "customer_display_output", "USB_VFD", "usb_vfd", ""},
    {T, "customer_display_language", " ES", "es", ""},
    {T, "customer_display_language", "en", "", "language is invalid"},
    {T, "language", "it", "", "language is invalid"},
    {T, "language", "CN", "cn", ""},
    {T, "customer_display_usb_port", " COM3 ", " COM3 ", ""},
    {T, "customer_display_baud_rate", " 19200", "19200", ""},
    {T, "customer_display_baud_rate", "4800", "", "customer_display_baud_rate is invalid"},
    {T, "customer_display_columns", "7", "", "customer_display_columns is invalid"},
    {T, "customer_display_columns", "41", "", "customer_display_columns is invalid"},
    {T, "customer_display_columns", "40", "40", ""},
    {T, "customer_display_rows", "4", "4", ""},
    {T, "customer_display_rows", "5", "", "customer_display_rows is invalid"},
    {T, "customer_display_command_mode", "Plain_Text", "plain_text", ""},
    {T, "customer_display_idle_text", " a\nb ", " a\nb ", ""},
    {T, "card_terminal", " Redsys_TPVPC ", "redsys_tpvpc", ""},
    {T, "card_terminal", "stripe", "", "card_terminal is invalid"},
    {T, "card_terminal_charge_enabled", "false", "false", ""},
    {T, "card_terminal_refund_enabled", "TRUE", "true", ""},
    {T, "redsys_tpvpc_merchant_code", " 123456789 ", "123456789", ""},
    {T, "redsys_tpvpc_merchant_code", "", "", ""},
    {T, "redsys_tpvpc_merchant_code", "12345678A", "", "redsys_tpvpc_merchant_code is invalid"},
    {T, "redsys_tpvpc_merchant_code", "1234567890", "", "redsys_tpvpc_merchant_code is invalid"},
    {T, "redsys_tpvpc_terminal", "01", "1", ""},
    {T, "redsys_tpvpc_terminal", "007", "7", ""},
    {T, "redsys_tpvpc_terminal", "099", "99", ""},
    {T, "redsys_tpvpc_terminal", "  ", "", ""},
    {T, "redsys_tpvpc_terminal", "000", "", "redsys_tpvpc_terminal is invalid"},
    {T, "redsys_tpvpc_terminal", "100", "", "redsys_tpvpc_terminal is invalid"},
    {T, "redsys_tpvpc_terminal", "+1", "", "redsys_tpvpc_terminal is invalid"},
    {T, "redsys_tpvpc_port", " any ", " any ", ""},
    {T, "redsys_tpvpc_protocol_version", "", "", ""},
    {T, "redsys_tpvpc_protocol_version", "6.1", "6.1", ""},
    {T, "redsys_tpvpc_protocol_version", " 5.1", "", "redsys_tpvpc_protocol_version is invalid"},
    {T, "redsys_tpvpc_signing_key", " k ", " k ", ""},
    {T, "receipt_auto_print", "true", "", "unsupported terminal setting: receipt_auto_print"},
    {T, "timezone", "Europe/Madrid", "", "unsupported terminal setting: timezone"},
};

TEST(PreferenceValidation, EveryScopeAcceptsNormalisesOrRefuses) {
  for (const auto& c : kCases) {
    auto result = validate_preference_setting(c.scope, c.key, c.input);
    if (c.refusal.empty()) {
      // An assertion, because the next line reads the value, which exists only on success. It ends
      // the whole test at the first wrong outcome, whereas a wrong text is merely recorded and the
      // loop goes on.
      ASSERT_TRUE(result.ok()) << c.key << " [" << c.input << "]: " << result.error();
      EXPECT_EQ(*result, c.stored) << c.key << " [" << c.input << "]";
    } else {
      // The brackets around the input make leading and trailing blanks visible in the failure
      // output.
      ASSERT_FALSE(result.ok()) << c.key << " [" << c.input << "] gave " << *result;
      EXPECT_EQ(result.error(), c.refusal) << c.key << " [" << c.input << "]";
    }
  }
}

// Coverage is proved in two steps: every default owned by Settings must pass validation, so it has
// a rule, and the counts must match, so with unique keys no rule is left without a default.
TEST(PreferenceValidation, RuleTablesCoverExactlyTheSettingsFeaturesKeys) {
  // The keys this feature validates are the keys whose defaults the settings
  // feature holds, and each accepts its default unchanged.
  for (SettingScope scope : {S, G, T}) {
    std::size_t owned = 0;
    for (const auto& d : setting_default_table(scope)) {
      // Keys of other features, such as tax_rate, have no rule here and would be refused as
      // unsupported.
      if (d.owner != SettingFeature::Settings) continue;
      ++owned;
      std::string value(d.value);
      // The default shop name is empty, which the validator refuses as required, so a real name is
      // used instead.
      if (d.key == "shop_name") value = "Centro";
      // This table row is empty too, because its value depends on the store type; the collected
      // defaults hold the computed list.
      if (d.key == "enabled_capabilities") value = collect_global_setting_defaults("laundry")->at(std::string(d.key));
      auto result = validate_preference_setting(scope, d.key, value);
      ASSERT_TRUE(result.ok()) << d.key << ": " << result.error();
      // A default must come back unchanged from its own validator. Writing one as "TRUE" or " 4"
      // would fail here, since validation would fold or trim it.
      EXPECT_EQ(*result, value) << "default " << d.key << " is not canonical";
    }
    // Catches a rule whose key has no default owned by Settings, which the loop above cannot see
    // because it walks the defaults only.
    EXPECT_EQ(owned, preference_setting_rules(scope).size()) << setting_scope_name(scope);
  }
  // Fixed counts catch a key removed from both tables at once, which the comparison above would
  // accept. They must be updated whenever a key is added or removed.
  EXPECT_EQ(preference_setting_rules(S).size(), 3u);
  EXPECT_EQ(preference_setting_rules(G).size(), 3u);
  EXPECT_EQ(preference_setting_rules(T).size(), 30u);
  EXPECT_EQ(supported_store_timezones().size(), 33u);
}

TEST(ShortcutKeys, AllowedAndRefusedTexts) {
  for (const char* key : {"Ctrl+K", "Alt+7", "Ctrl+/", "Alt+\u20AC", "Alt+\u00B7", "/", "Shift+F5", "ContextMenu",
                          "Ctrl+1", "F11", "Ctrl+Delete", "PageUp", "Ctrl+~", "Alt+\\"})
    EXPECT_TRUE(is_allowed_shortcut_key(key)) << key;
  // Matching is exact, with no trimming or case folding: "ctrl+K", "pageup" and " F1" are refused.
  // So are two modifiers together, as in "Ctrl+Shift+F1", a letter with Shift alone, and F12 with
  // or without Ctrl, although F11 is allowed.
  for (const char* key : {"K", "Shift+K", "Ctrl+k", "-", "Shift+/", "F12", "Ctrl+F12", "Ctrl+Shift+F1", "Alt+F4",
                          "Ctrl+0", "Ctrl++", "Ctrl+=", "Ctrl+-", "ctrl+K", "", "pageup", " F1", "+", "Meta+F1",
                          "\u20AC", "Ctrl+KK"})
    EXPECT_FALSE(is_allowed_shortcut_key(key)) << key;
}

// The cases fix which fault is reported as well as whether the map passes. With bad keys on both
// gift_card and auto_print the message names auto_print, although gift_card is written first, so
// the reported member does not follow the order of the text.
TEST(ShortcutMap, ValidationMessages) {
  // A complete tender section in which nothing is bound, so that the cases using it differ only in
  // their home section. A null member counts as present; leaving out tender_print altogether gives
  // "is incomplete".
  const std::string tender_nulls = R"("tender":{"tender_cash":null,"tender_card":null,"tender_mixed":null,"tender_print":null})";
  // As in the settings table, an empty refusal means accepted. The last case binds F1 in both home
  // and tender and passes, because reuse is refused only within one section.
  struct MapCase {
    std::string text;
    std::string refusal;  // "" when accepted
  } cases[] = {
      {R"({"home":{},)" + tender_nulls + "}", ""},
      {collect_terminal_setting_defaults().at("home_shortcut_map"), ""},
      {"{\"home\" : {\"pickup_tab\" : \"F2\"},\n " + tender_nulls + "}", ""},
      {"not json", "home_shortcut_map must be valid JSON"},
      {"[]", "home_shortcut_map must be an object"},
      {R"({"home":{}})", "home_shortcut_map must contain only home and tender"},
      {R"({"home":{},"extra":1,)" + tender_nulls + "}", "home_shortcut_map must contain only home and tender"},
      {R"({"home":null,)" + tender_nulls + "}", "home_shortcut_map.home is required"},
      {R"({"home":{},"tender":[]})", "home_shortcut_map.tender is required"},
      {R"({"home":{"tender_cash":"F1"},)" + tender_nulls + "}", "home_shortcut_map.home.tender_cash is invalid"},
      {R"({"home":{"pickup_tab":"F12"},)" + tender_nulls + "}",
       "home_shortcut_map.home.pickup_tab is not an allowed key"},
      {R"({"home":{"pickup_tab":5},)" + tender_nulls + "}", "home_shortcut_map.home.pickup_tab is not an allowed key"},
      {R"({"home":{"pickup_tab":"F2","gift_card":"F2"},)" + tender_nulls + "}", "home_shortcut_map.home must not reuse F2"},
      {R"({"home":{"gift_card":"x","auto_print":"y"},)" + tender_nulls + "}",
       "home_shortcut_map.home.auto_print is not an allowed key"},
      {R"({"home":{},"tender":{"tender_cash":"F1","tender_card":"F2","tender_mixed":"F3"}})",
       "home_shortcut_map.tender is incomplete"},
      {R"({"home":{"drop_off_tab":"F1"},"tender":{"tender_cash":"F1","tender_card":"F2","tender_mixed":"F3","tender_print":null}})",
       ""},
  };
  for (const auto& c : cases) {
    auto result = validate_home_shortcut_map(c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
      // Validation returns the accepted text byte for byte, including its blanks and line breaks;
      // rewriting is left to normalize_home_shortcut_map.
      EXPECT_EQ(*result, c.text);
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error(), c.refusal) << c.text;
    }
  }
}

// The input puts tender before home and leaves members unsorted, so the result shows sorting at
// both levels. Null members are kept, not dropped, and all layout blanks go.
TEST(ShortcutMap, NormaliseWritesCompactSortedMembers) {
  auto normalized = normalize_home_shortcut_map(
      "{\n  \"tender\": {\"tender_print\": null, \"tender_cash\": \"F1\", \"tender_card\": null, \"tender_mixed\": null},\n"
      "  \"home\": {\"pickup_tab\": \"F2\", \"drop_off_tab\": \"F1\"}\n}");
  ASSERT_TRUE(normalized.ok()) << normalized.error();
  EXPECT_EQ(*normalized,
            R"({"home":{"drop_off_tab":"F1","pickup_tab":"F2"},"tender":{"tender_card":null,"tender_cash":"F1",)"
            R"("tender_mixed":null,"tender_print":null}})");
  // Normalising also validates: an empty tender section is refused with the same message the
  // validator gives for a partly filled one.
  auto refused = normalize_home_shortcut_map(R"({"home":{},"tender":{}})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "home_shortcut_map.tender is incomplete");
}

struct LanguageReads : ::testing::Test {
  velmora::testing::ShopDb shop;
  // Must stay declared after shop, since members are initialised in declaration order and this
  // initialiser calls shop.context().
  crud::CrudContext ctx = shop.context();
  void SetUp() override {
    // Only the owners are inserted, no settings, so the first read in each test meets the missing
    // case. The terminal row repeats the three location columns to belong to that location.
    velmora::testing::exec_sql(shop.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                               "('B12345678','laundry','Centro');"
                               "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) "
                               "VALUES ('B12345678','laundry','Centro','term-1','Caja');");
  }
};

// Takes one terminal through three states: no stored language, a stored text in the wrong case,
// and a valid one.
TEST_F(LanguageReads, TerminalLanguageIsReadExactly) {
  auto missing = load_terminal_language(ctx, "Centro", "term-1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_EQ(missing.error().detail, "terminal_settings.language is required");
  // The save succeeds with "CN", so this path does not apply the validator's lower casing. That
  // lets the test put a text in the table that the exact read must refuse.
  ASSERT_TRUE(save_terminal_setting(ctx, "Centro", "term-1", "language", "CN").ok());
  auto upper = load_terminal_language(ctx, "Centro", "term-1");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().detail, "terminal_settings.language is invalid");
  // Replaces the "CN" saved above. The write takes its location and terminal from the context,
  // while the read below names them, so the test also needs the fixture's context to point at
  // "Centro" and "term-1".
  ASSERT_TRUE(write_terminal_language(ctx, UiLanguage::Es).ok());
  auto es = load_terminal_language(ctx, "Centro", "term-1");
  ASSERT_TRUE(es.ok());
  EXPECT_EQ(*es, UiLanguage::Es);
}

TEST_F(LanguageReads, StoreRegionGivesTheDefaultCatalogLanguage) {
  // The region has no fallback when it is absent: the read fails instead of assuming Spanish.
  auto missing = store_region_default_language(ctx, "Centro");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail, "store_settings.store_region is required");
  ASSERT_TRUE(save_store_setting(ctx, "Centro", "store_region", "ES").ok());
  EXPECT_EQ(*store_region_default_language(ctx, "Centro"), CustomerLanguage::Es);
  // Saving again replaces "ES", and the next read must follow the change, so a result remembered
  // from the first read would fail here.
  ASSERT_TRUE(save_store_setting(ctx, "Centro", "store_region", "IT").ok());
  EXPECT_EQ(*store_region_default_language(ctx, "Centro"), CustomerLanguage::It);
}

}  // namespace
}  // namespace velmora::preferences
