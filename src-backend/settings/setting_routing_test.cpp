/*
 * Checks the routing of setting keys to their validators and the writers of all three scopes. The
 * routing tests need no database: one runs a table of inputs, the other feeds every default value
 * back through validation. The writer tests share a fixture with one store and one terminal, call
 * the writers, then read the rows back with plain SQL to see what was stored, what was refused and
 * what stayed after a refusal.
 */
#include "settings/setting_routing.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::settings {
namespace {

using velmora::testing::exec_sql;
using velmora::testing::ShopDb;

// The expected field holds the normalised text when ok is true and the full error message when it
// is false.
struct RouteCase {
  SettingScope scope;
  std::string key;
  std::string input;
  bool ok;
  std::string expected;
};

// One case per owner and scope, plus the key-set refusals.
TEST(SettingRouting, RoutesEachKeyToItsOwner) {
  using S = SettingScope;
  // Accepted inputs differ from their normalised form in most rows, which shows that the
  // validator's result is returned and not the input: "21" becomes "21.00" and "cn,es" becomes
  // "es,cn". The idle text " Hola " keeps its spaces, so trimming is up to each validator and must
  // not move into the routing. "Timezone" and "timezone " show that keys are neither case-folded
  // nor trimmed.
  const RouteCase cases[] = {
      {S::Store, "timezone", " Europe/Rome ", true, "Europe/Rome"},
      {S::Store, "store_region", "it", true, "IT"},
      {S::Store, "tax_rate", "21", true, "21.00"},
      {S::Store, "tax_type", "IVA", true, "iva"},
      {S::Store, "invoice_series", " B ", true, "B"},
      {S::Store, "gift_card_receipt_title", "VALE", true, "vale"},
      {S::Store, "catalog_languages", "cn,es", true, "es,cn"},
      {S::Store, "long_uncollected_days", "15", true, "15"},
      {S::Store, "ticket_number_cycle_months", " ", true, ""},
      {S::Store, "order_barcode_print_enabled", "maybe", false, "order_barcode_print_enabled is invalid"},
      {S::Store, "Timezone", "Europe/Madrid", false, "unsupported store setting: Timezone"},
      {S::Store, "currency", "EUR", false, "unsupported store setting: currency"},
      {S::Store, "timezone ", "Europe/Madrid", false, "unsupported store setting: timezone "},
      {S::Global, "currency", "eur", true, "EUR"},
      {S::Global, "fiscal_environment", " TEST ", true, "test"},
      {S::Global, "fiscal_provider", "tbai", false, "fiscal_provider is invalid"},
      {S::Global, "tax_rate", "21", false, "unsupported global setting: tax_rate"},
      {S::Terminal, "ui_theme", " Yellow ", true, "yellow"},
      {S::Terminal, "paper_size", " 58mm", true, "58mm"},
      {S::Terminal, "customer_display_idle_text", " Hola ", true, " Hola "},
      {S::Terminal, "invoice_paper_size", "a4", false, "invoice_paper_size is invalid"},
      {S::Terminal, "timezone", "Europe/Madrid", false, "unsupported terminal setting: timezone"},
      {S::Terminal, "", "x", false, "unsupported terminal setting: "},
  };
  for (const auto& c : cases) {
    // The key alone would be ambiguous in a failure report, as "timezone" and "tax_rate" are tried
    // in more than one scope.
    SCOPED_TRACE(std::string(setting_scope_name(c.scope)) + " " + c.key);
    test_support::expect_validated(validate_setting_by_owner(c.scope, c.key, c.input), c.ok, c.expected);
  }
  // The same key is refused by the store function and accepted by the global one, so each is bound
  // to its own scope.
  EXPECT_EQ(validate_store_setting_by_owner("currency", "EUR").error(), "unsupported store setting: currency");
  EXPECT_EQ(*validate_global_setting_by_owner("currency", " eur "), "EUR");
  EXPECT_EQ(*validate_terminal_setting_by_owner("language", "ES"), "es");
}

// Every key of every scope reaches a validator that accepts its default unchanged.
TEST(SettingRouting, EveryDefaultIsRoutedAndCanonical) {
  // The global defaults come as a result that can fail, so it is asserted before being
  // dereferenced in the array below.
  auto global = preferences::collect_global_setting_defaults("laundry");
  ASSERT_TRUE(global.ok());
  const std::pair<SettingScope, SettingMap> scopes[] = {
      {SettingScope::Store, preferences::collect_store_setting_defaults("Centro")},
      {SettingScope::Global, *global},
      {SettingScope::Terminal, preferences::collect_terminal_setting_defaults()},
  };
  for (const auto& [scope, defaults] : scopes) {
    // The loop visits only the collected entries; comparing sizes with the table reveals a default
    // that was left out.
    EXPECT_EQ(defaults.size(), preferences::setting_default_table(scope).size());
    for (const auto& [key, value] : defaults) {
      SCOPED_TRACE(key);
      auto got = validate_setting_by_owner(scope, key, value);
      // Stops the test here, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, value);
    }
  }
}

struct PatchWriters : ::testing::Test {
  ShopDb shop;
  // Built from shop, so it must stay declared after it: members are initialised in declaration
  // order.
  crud::CrudContext ctx = shop.context();

  // Adds the store and terminal that the tests name, and leaves the settings tables empty for the
  // row counts to start from zero.
  void SetUp() override {
    exec_sql(shop.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                      "('B12345678','laundry','Centro');");
    exec_sql(shop.db, "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name) VALUES "
                      "('B12345678','laundry','Centro','term-1','Caja');");
  }
  std::string count(const std::string& table) { return shop.one("SELECT COUNT(*) FROM " + table); }
};

TEST_F(PatchWriters, EmptyPatchWritesNothing) {
  ASSERT_TRUE(write_store_settings_patch(ctx, "Centro", {}).ok());
  ASSERT_TRUE(write_global_settings_patch(ctx, {}).ok());
  ASSERT_TRUE(write_terminal_settings_patch(ctx, "Centro", "term-1", {}).ok());
  EXPECT_EQ(count("store_settings"), "0");
  EXPECT_EQ(count("global_settings"), "0");
  EXPECT_EQ(count("terminal_settings"), "0");
}

TEST_F(PatchWriters, WritesInKeyOrderAndStopsAtTheFirstUnknownKey) {
  exec_sql(shop.db, "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
                    "('B12345678','laundry','Centro','shop_name','Viejo');");
  // Listed out of order on purpose. The map yields shop_name, timezone, zeta, so both known keys
  // are saved before the unknown one is reached.
  SettingMap patch{{"zeta", "1"}, {"timezone", "Europe/Rome"}, {"shop_name", "Nuevo"}};
  auto written = write_store_settings_patch(ctx, "Centro", patch);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, errc::INVALID_INPUT);
  EXPECT_EQ(written.error().message, "unsupported store setting: zeta");
  EXPECT_FALSE(written.error().detail.has_value());
  // Entries before the refused key stay written for the caller to roll back.
  EXPECT_EQ(shop.one("SELECT value FROM store_settings WHERE key='shop_name'"), "Nuevo");
  EXPECT_EQ(shop.one("SELECT value FROM store_settings WHERE key='timezone'"), "Europe/Rome");
  // One row updated and one inserted: shop_name existed before the call, timezone did not.
  EXPECT_EQ(count("store_settings"), "2");
}

TEST_F(PatchWriters, UnknownFirstKeyWritesNothing) {
  // Uppercase sorts before lowercase, so "Currency" comes first and the valid "currency" after it
  // is never reached.
  auto written = write_global_settings_patch(ctx, {{"Currency", "EUR"}, {"currency", "EUR"}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "unsupported global setting: Currency");
  EXPECT_EQ(count("global_settings"), "0");

  // Here too the unknown key sorts first, "a" before "ui_theme".
  auto terminal = write_terminal_settings_patch(ctx, "Centro", "term-1", {{"a", "1"}, {"ui_theme", "white"}});
  ASSERT_FALSE(terminal.ok());
  EXPECT_EQ(terminal.error().message, "unsupported terminal setting: a");
  EXPECT_EQ(count("terminal_settings"), "0");
}

TEST_F(PatchWriters, InsertsMissingRowsAndUpdatesExistingOnes) {
  ASSERT_TRUE(write_terminal_settings_patch(ctx, "Centro", "term-1", {{"label_printer_id", "p-1"}}).ok());
  EXPECT_EQ(shop.one("SELECT value FROM terminal_settings WHERE terminal_id='term-1' AND key='label_printer_id'"),
            "p-1");
  // Values are stored as given: normalising is the caller's task.
  ASSERT_TRUE(write_terminal_settings_patch(ctx, "Centro", "term-1", {{"label_printer_id", " P-2 "}}).ok());
  // Both the spaces and the capital letter survive, so no validator ran on the way to the table.
  EXPECT_EQ(shop.one("SELECT value FROM terminal_settings WHERE key='label_printer_id'"), " P-2 ");
  // Still one row, so the second patch updated the first one's row and did not add another.
  EXPECT_EQ(count("terminal_settings"), "1");

  ASSERT_TRUE(write_global_settings_patch(ctx, {{"currency", "EUR"}, {"invitation_code", "X1"}}).ok());
  EXPECT_EQ(count("global_settings"), "2");
}

TEST_F(PatchWriters, GatedInsertsCheckTheKeySetAndRefuseExistingRows) {
  ASSERT_TRUE(insert_terminal_setting_checked(ctx, "Centro", "term-1", "ui_theme", "white").ok());
  // The value differs from the stored one, yet the insert fails, so the existing row is matched by
  // its key and not by its value.
  EXPECT_FALSE(insert_terminal_setting_checked(ctx, "Centro", "term-1", "ui_theme", "yellow").ok());
  auto unknown = insert_store_setting_checked(ctx, "Centro", "zeta", "1");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "unsupported store setting: zeta");
  EXPECT_EQ(insert_global_setting_checked(ctx, "tax_rate", "21").error().message,
            "unsupported global setting: tax_rate");
  // Only the first insert left a row.
  EXPECT_EQ(count("terminal_settings"), "1");
  // The counts are strings, so this joins "0" and "0" into "00" and does not add them; both tables
  // must be empty for it to match.
  EXPECT_EQ(count("store_settings") + count("global_settings"), "00");
}

}  // namespace
}  // namespace velmora::settings
