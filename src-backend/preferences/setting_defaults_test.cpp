/*
 * Holds a second, literal copy of the default tables and compares the real ones with it, first as
 * the maps the collect functions return and then as rows read back after seeding. Both routes go
 * through expect_defaults, so a default changed in the product has to be changed here as well.
 * Other tests cover refusals, with their exact codes and messages, and the values a caller can
 * override. In the seeding tests a location row is added before its settings, and a terminal row
 * before the terminal's settings.
 */
#include "preferences/setting_defaults.hpp"

#include <gtest/gtest.h>

#include "preferences/capability_rules.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::preferences {
namespace {

using velmora::testing::exec_sql;
using velmora::testing::ShopDb;

// The owner is part of a case because a key moved to another feature keeps its value, and only
// setting_key_owner would show the move.
struct DefaultCase {
  std::string key;
  std::string value;
  SettingFeature owner;
};

using F = SettingFeature;

// Every default of every scope, with its owner.
const DefaultCase kStore[] = {
    {"active_price_list_id", "", F::Catalog},
    {"catalog_languages", "es,cn", F::Catalog},
    {"custom_discount_name", "Descuento", F::Orders},
    {"garment_note_presets", "[]", F::OpenOrders},
    {"garment_photo_retention_days", "30", F::OpenOrders},
    {"gift_card_receipt_title", "cheque_regalo", F::Printing},
    {"invoice_issuer_address", "", F::Fiscal},
    {"invoice_issuer_city", "", F::Fiscal},
    {"invoice_issuer_name", "", F::Fiscal},
    {"invoice_issuer_postal_code", "", F::Fiscal},
    {"invoice_series", "A", F::Orders},
    {"long_uncollected_days", "30", F::OpenOrders},
    {"order_barcode_print_enabled", "false", F::Printing},
    {"receipt_tax_breakdown_print_enabled", "false", F::Printing},
    {"shop_name", "Centro", F::Settings},
    {"store_region", "ES", F::Settings},
    {"tax_rate", "21.00", F::Fiscal},
    {"tax_rates", R"(["21.00"])", F::Fiscal},
    {"tax_type", "iva", F::Fiscal},
    {"ticket_number_cycle_months", "24", F::OpenOrders},
    {"ticket_terms", "", F::OpenOrders},
    {"timezone", "Europe/Madrid", F::Settings},
};

// The enabled_capabilities value is the list for the store type laundry, so the tests pass that
// type when they use this table. It is compared as text: the order of the names and the lack of
// spaces count, and the adjacent literals join into one string.
const DefaultCase kGlobal[] = {
    {"currency", "EUR", F::Settings},
    {"enabled_capabilities",
     R"(["catalog","clients","workers","report","settings","orders","product_management","printing",)"
     R"("administration","ticket_status","garment_photos","cash_management","home_delivery"])",
     F::Settings},
    {"fiscal_certificate_file_name", "", F::Fiscal},
    {"fiscal_certificate_file_path", "", F::Fiscal},
    {"fiscal_certificate_holder", "", F::Fiscal},
    {"fiscal_certificate_not_after", "", F::Fiscal},
    {"fiscal_certificate_not_before", "", F::Fiscal},
    {"fiscal_certificate_thumbprint_sha1", "", F::Fiscal},
    {"fiscal_environment", "test", F::Fiscal},
    {"fiscal_provider", "none", F::Fiscal},
    {"invitation_code", "", F::Settings},
    {"ticketbai_bizkaia_epigrafe", "", F::Fiscal},
    {"ticketbai_bizkaia_first_name", "", F::Fiscal},
    {"ticketbai_bizkaia_surname1", "", F::Fiscal},
    {"ticketbai_bizkaia_surname2", "", F::Fiscal},
};

// Values are the exact stored text. The break in customer_display_idle_text is a real newline,
// since that literal is not raw, while the shortcut map is raw JSON joined from several pieces.
const DefaultCase kTerminal[] = {
    {"button_base_height", "44", F::Settings},
    {"card_terminal", "off", F::Settings},
    {"card_terminal_charge_enabled", "true", F::Settings},
    {"card_terminal_refund_enabled", "false", F::Settings},
    {"cash_drawer_open_on_checkout_methods", R"(["cash"])", F::Printing},
    {"cash_drawer_shortcut_enabled", "true", F::Printing},
    {"cash_drawer_template", "escpos_p0_19_fa", F::Printing},
    {"customer_display_baud_rate", "9600", F::Settings},
    {"customer_display_columns", "20", F::Settings},
    {"customer_display_command_mode", "escpos", F::Settings},
    {"customer_display_enabled", "false", F::Settings},
    {"customer_display_idle_text", "Bienvenido\nGracias por su visita", F::Settings},
    {"customer_display_language", "es", F::Settings},
    {"customer_display_output", "screen", F::Settings},
    {"customer_display_rows", "2", F::Settings},
    {"customer_display_usb_port", "", F::Settings},
    {"default_print_terminal", "", F::Printing},
    {"footer_text", "", F::Printing},
    {"header_text", "", F::Printing},
    {"home_columns", "4", F::Settings},
    {"home_shortcut_map",
     R"({"home":{"drop_off_tab":"F1","pickup_tab":"F2","drop_off_confirm":"F4","drop_off_collect":"F3",)"
     R"("pickup_checkout":"F5","delivery_date":"F7","ticket_notes":"F8","edit_order_discount":"PageDown",)"
     R"("gift_card":"F9","auto_print":"F10","open_cash_drawer":"F6","clear_order":"Home","hold_order":"F11",)"
     R"("edit_quantity":"Pause","edit_price":"PageUp","edit_line_discount":"/","delete_last_item":"Delete"},)"
     R"("tender":{"tender_cash":"F1","tender_card":"F2","tender_mixed":"F3","tender_print":"ScrollLock"}})",
     F::Settings},
    {"home_workbench_size", "small", F::Settings},
    {"invoice_auto_print", "true", F::Printing},
    {"invoice_paper_size", "80mm", F::Printing},
    {"invoice_print_method", "browser", F::Printing},
    {"invoice_print_terminal", "", F::Printing},
    {"invoice_printer_id", "", F::Printing},
    {"label_printer_id", "", F::Printing},
    {"language", "cn", F::Settings},
    {"modal_action_size", "standard", F::Settings},
    {"modal_keypad_size", "standard", F::Settings},
    {"paper_size", "80mm", F::Printing},
    {"printer_cut_after_print_enabled", "true", F::Printing},
    {"receipt_auto_print", "true", F::Printing},
    {"receipt_print_mode", "image", F::Printing},
    {"receipt_printer_id", "", F::Printing},
    {"redsys_tpvpc_merchant_code", "", F::Settings},
    {"redsys_tpvpc_port", "", F::Settings},
    {"redsys_tpvpc_protocol_version", "", F::Settings},
    {"redsys_tpvpc_signing_key", "", F::Settings},
    {"redsys_tpvpc_terminal", "", F::Settings},
    {"ticket_store_copy_enabled", "true", F::Printing},
    {"toast_sound_enabled", "true", F::Settings},
    {"touch_button_sound_enabled", "true", F::Settings},
    {"touch_keyboard_enabled", "true", F::Settings},
    {"ui_font_family", "mona_sans", F::Settings},
    {"ui_text_size", "medium", F::Settings},
    {"ui_theme", "white", F::Settings},
};

// N is deduced from the case array, so adding a row raises the expected size by itself. Equal size
// plus every listed key found leaves no room for an extra key: with 22 store cases, a 23rd key in
// the map fails the size check even though no case names it.
template <std::size_t N>
void expect_defaults(SettingScope scope, const SettingMap& map, const DefaultCase (&cases)[N]) {
  EXPECT_EQ(map.size(), N) << setting_scope_name(scope);
  for (const auto& c : cases) {
    auto it = map.find(c.key);
    // A missing key ends this helper before the iterator is dereferenced. It does not end the
    // calling test, which goes on with its next statement.
    ASSERT_NE(it, map.end()) << c.key;
    EXPECT_EQ(it->second, c.value) << c.key;
    EXPECT_EQ(setting_key_owner(scope, c.key), c.owner) << c.key;
  }
}

TEST(SettingDefaults, EveryKeyOfEveryScope) {
  expect_defaults(SettingScope::Store, collect_store_setting_defaults("Centro"), kStore);
  expect_defaults(SettingScope::Global, *collect_global_setting_defaults("laundry"), kGlobal);
  expect_defaults(SettingScope::Terminal, collect_terminal_setting_defaults(), kTerminal);
  // The length is checked apart from the literal above, so an edit made alike in both copies still
  // fails here if it changes the number of bytes.
  EXPECT_EQ(collect_terminal_setting_defaults().at("home_shortcut_map").size(), 489u);
  // Ownership is looked up per scope: language is a terminal key, so the store scope has no owner
  // for it.
  EXPECT_FALSE(setting_key_owner(SettingScope::Store, "language"));
}

// Two checks are needed. A key listed twice under one feature collapses in that feature's map, so
// the total falls short of the table size. A key listed under two features is counted twice and
// the total still agrees, but then the second emplace into merged returns false.
TEST(SettingDefaults, NoKeyStandsInTwoFeatureTables) {
  for (SettingScope scope : {SettingScope::Store, SettingScope::Global, SettingScope::Terminal}) {
    std::size_t total = 0;
    // A feature added to the enum must be added to this list too; otherwise the keys it owns are
    // absent from the total.
    for (F f : {F::Fiscal, F::Orders, F::Settings, F::Printing, F::Catalog, F::OpenOrders})
      total += feature_setting_defaults(scope, f).size();
    EXPECT_EQ(total, setting_default_table(scope).size());
    SettingMap merged;
    for (const auto& d : setting_default_table(scope)) EXPECT_TRUE(merged.emplace(d.key, d.value).second) << d.key;
  }
}

TEST(SettingDefaults, UnknownStoreTypeIsRefused) {
  // The leading space and the capital letter are there on purpose: the message shows the type
  // trimmed and in lower case.
  auto global = collect_global_setting_defaults(" Bakery");
  ASSERT_FALSE(global.ok());
  EXPECT_EQ(global.error(), "unsupported store_type for capability defaults: bakery");
  ShopDb shop;
  auto ctx = shop.context();
  auto seeded = seed_global_setting_defaults(ctx, "Bakery");
  ASSERT_FALSE(seeded.ok());
  EXPECT_EQ(seeded.error().code.code, "INVALID_INPUT");
  EXPECT_EQ(seeded.error().message, "unsupported store_type for capability defaults: bakery");
  // The refusal comes before any row is written, so no partly seeded global scope is left behind.
  EXPECT_EQ(shop.one("SELECT COUNT(*) FROM global_settings"), "0");
}

// The context is built from shop, and members are initialised in declaration order, so shop must
// stay first. GoogleTest makes a new fixture for each test, which keeps seeded rows from one test
// out of the next.
struct Seeding : ::testing::Test {
  ShopDb shop;
  crud::CrudContext ctx = shop.context();

  // Writes the row with plain SQL, without the code under test. The tax_id has to be the tenant
  // that ctx works for, or the seeding calls would not find the location.
  void add_location(const std::string& name) {
    exec_sql(shop.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','" +
                          name + "');");
  }
  // Takes a location that add_location has already created; the terminal name is the same for
  // every row because no test here reads it.
  void add_terminal(const std::string& location, const std::string& id) {
    exec_sql(shop.db, "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) VALUES "
                      "('B12345678','laundry','" + location + "','" + id + "','Caja');");
  }
};

TEST_F(Seeding, ShopLocationAndTerminalGetTheirDefaults) {
  ASSERT_TRUE(seed_global_setting_defaults(ctx, "laundry").ok());
  auto global = load_global_settings(ctx);
  ASSERT_TRUE(global.ok());
  expect_defaults(SettingScope::Global, *global, kGlobal);

  add_location("Centro");
  // The shop name Centro and the series A are the values listed in kStore, which lets the same
  // table serve for the collected map and for the stored rows.
  ASSERT_TRUE(seed_location_setting_defaults(ctx, "Centro", "Centro", "A").ok());
  auto store = load_store_settings(ctx, "Centro");
  ASSERT_TRUE(store.ok());
  expect_defaults(SettingScope::Store, *store, kStore);

  add_terminal("Centro", "term-1");
  ASSERT_TRUE(seed_terminal_setting_defaults(ctx, "Centro", "term-1").ok());
  auto terminal = load_terminal_settings(ctx, "Centro", "term-1");
  ASSERT_TRUE(terminal.ok());
  expect_defaults(SettingScope::Terminal, *terminal, kTerminal);
  // Reads the column directly, past the settings loader, to show that the line break is stored as
  // a real newline and not as an escape.
  EXPECT_EQ(shop.one("SELECT value FROM terminal_settings WHERE key='customer_display_idle_text'"),
            "Bienvenido\nGracias por su visita");

  // Seeding inserts new rows and does not overwrite, so a second run meets the existing keys and
  // fails. The duplicate surfaces as the general database code, not as INVALID_INPUT.
  auto twice = seed_terminal_setting_defaults(ctx, "Centro", "term-1");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().code.code, "DB_RUNTIME_UNAVAILABLE");
}

// Location name and shop name differ here, so a mix-up of the two arguments would show. The series
// C must replace the table's default A.
TEST_F(Seeding, LocationStoresTheGivenInvoiceSeries) {
  add_location("Este");
  ASSERT_TRUE(seed_location_setting_defaults(ctx, "Este", "Tienda Este", "C").ok());
  EXPECT_EQ(*require_store_setting(ctx, "Este", "invoice_series"), "C");
  EXPECT_EQ(*require_store_setting(ctx, "Este", "shop_name"), "Tienda Este");
}

// Each refused key is valid in some other scope: language belongs to the terminal, currency to the
// global scope and timezone to the store. This shows that the gate tests the given scope and not
// the union of all keys.
TEST_F(Seeding, GatedInsertRefusesKeysOutsideTheScope) {
  auto refused = insert_setting_checked(ctx, global_setting_owner(), "language", "cn");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "INVALID_INPUT");
  EXPECT_EQ(refused.error().message, "unsupported global setting: language");
  add_location("Centro");
  auto store = insert_setting_checked(ctx, store_setting_owner("Centro"), "currency", "EUR");
  EXPECT_EQ(store.error().message, "unsupported store setting: currency");
  // Terminal t is never added, yet the message is about the key, so the key set is checked before
  // the owner could matter.
  auto terminal = insert_setting_checked(ctx, terminal_setting_owner("Centro", "t"), "timezone", "x");
  EXPECT_EQ(terminal.error().message, "unsupported terminal setting: timezone");
}

// Global settings are not seeded here, so the first save has to create the row and the second has
// to replace its value.
TEST_F(Seeding, InvitationCodeAndTerminalLanguageAreSaved) {
  ASSERT_TRUE(save_invitation_code(ctx, "abc").ok());
  ASSERT_TRUE(save_invitation_code(ctx, "def").ok());
  EXPECT_EQ(shop.one("SELECT value FROM global_settings WHERE key='invitation_code'"), "def");
  add_location("Centro");
  add_terminal("Centro", "term-1");
  ASSERT_TRUE(seed_terminal_setting_defaults(ctx, "Centro", "term-1").ok());
  ASSERT_TRUE(write_terminal_language(ctx, UiLanguage::Es).ok());
  EXPECT_EQ(shop.one("SELECT value FROM terminal_settings WHERE key='language' AND terminal_id='term-1'"), "es");
  // The seeded language is cn. A count of one shows that the write changed that row to es and did
  // not add another.
  EXPECT_EQ(shop.one("SELECT COUNT(*) FROM terminal_settings WHERE key='language'"), "1");
}

}  // namespace
}  // namespace velmora::preferences
