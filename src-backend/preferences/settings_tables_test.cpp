// Table access of the settings tables, store locations and terminals through
// the engine's named instances and the settings entry points.

#include "shop/settings_tables.hpp"

#include <gtest/gtest.h>

#include "tables/row_routines.hpp"
#include "tables/rows/global_settings.hpp"
#include "tables/rows/store_locations.hpp"
#include "tables/rows/store_settings.hpp"
#include "tables/rows/terminal_settings.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::preferences {
namespace {

using velmora::testing::ShopDb;
namespace f = crud::filter;

// Two contexts of different tenants share one database, so tests can show that rows of one are out
// of reach for the other. Both are built from shop, which must therefore be declared first.
struct SettingsTables : ::testing::Test {
  ShopDb shop;
  crud::CrudContext ctx = shop.context();
  crud::CrudContext other = shop.context("B87654321");

  // Only the name is set; tenant, active flag and creation time are filled in by the insert. A
  // failed insert is reported with its error text before the row is read.
  rows::store_locations_Row add_location(crud::CrudContext& c, std::string name) {
    rows::store_locations_Changes changes{};
    changes.location_name = std::move(name);
    auto row = rows::insert_store_locations_row(c, std::move(changes));
    EXPECT_TRUE(row.ok()) << row.error();
    return *row;
  }
  // Without a key, api_key is left out of the insert and the row holds null, which the null filter
  // tests depend on. The assertion ends only this helper, not the test that called it.
  void add_terminal(crud::CrudContext& c, std::string location, std::string id, std::optional<std::string> key) {
    rows::terminals_Changes changes{};
    changes.location_name = std::move(location);
    changes.terminal_id = std::move(id);
    changes.terminal_name = "Caja";
    if (key) changes.api_key = std::optional<std::string>(*key);
    ASSERT_TRUE(rows::insert_terminals_row(c, std::move(changes)).ok());
  }
};

TEST_F(SettingsTables, LocationInsertTakesDefaultsAndDuplicatesFail) {
  auto row = add_location(ctx, "Centro");
  EXPECT_EQ(row.tax_id, "B12345678");
  EXPECT_TRUE(row.is_active);
  EXPECT_FALSE(row.created_at.empty());
  rows::store_locations_Changes again{};
  again.location_name = "Centro";
  auto duplicate = rows::insert_store_locations_row(ctx, std::move(again));
  ASSERT_FALSE(duplicate.ok());
  // A duplicate name within one tenant is reported with the general database code.
  EXPECT_EQ(duplicate.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  // Another tenant may use the same name.
  add_location(other, "Centro");
}

TEST_F(SettingsTables, UpdateByKeyWritesOnlyChangesAndMissingKeysGiveNone) {
  add_location(ctx, "Centro");
  // The patch repeats the stored value true, so nothing changes, yet the call still returns the
  // current row. Empty members of a patch leave their fields alone.
  auto same = rows::update_store_locations_row(ctx, {"Centro"}, rows::store_locations_Patch{true, {}, {}});
  ASSERT_TRUE(same.ok());
  ASSERT_TRUE(same->has_value());
  EXPECT_TRUE((*same)->is_active);
  auto off = rows::update_store_locations_row(ctx, {"Centro"}, rows::store_locations_Patch{false, {}, {}});
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE((*off)->is_active);
  // A key that matches no row is not an error: the result is ok and holds no value. Callers have
  // to test both levels, as a lookup from another tenant gives the same answer.
  auto missing = rows::update_store_locations_row(ctx, {"Nowhere"}, rows::store_locations_Patch{false, {}, {}});
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  auto other_tenant = rows::get_store_locations_row(other, {"Centro"});
  ASSERT_TRUE(other_tenant.ok());
  EXPECT_FALSE(other_tenant->has_value());
}

TEST_F(SettingsTables, TerminalsCountDeleteAndNullableFilters) {
  add_location(ctx, "Centro");
  add_terminal(ctx, "Centro", "t1", "KEY1");
  add_terminal(ctx, "Centro", "t2", std::nullopt);
  add_location(other, "Centro");
  add_terminal(other, "Centro", "t3", std::nullopt);
  namespace terminal = rows::terminals_col;
  EXPECT_EQ(*count_terminals_rows(ctx, f::all()), 2);
  // Comparing with nullptr matches rows whose column is null. Two terminals have no key, t2 and
  // t3, but t3 belongs to the other tenant, so the count is 1.
  EXPECT_EQ(*count_terminals_rows(ctx, f::eq(terminal::api_key, nullptr)), 1);
  EXPECT_EQ(*count_terminals_rows(ctx, f::eq(terminal::terminal_id, "zz")), 0);
  crud::RowQuery without_key;
  without_key.filter = f::eq(terminal::api_key, nullptr);
  auto listed = rows::query_terminals_rows(ctx, without_key);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].terminal_id, "t2");
  crud::RowQuery bad;
  // A null comparison is accepted for api_key but refused for terminal_name, and the refusal is
  // INVALID_INPUT where an empty list might be expected.
  bad.filter = f::eq(terminal::terminal_name, nullptr);
  auto refused = rows::query_terminals_rows(ctx, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "INVALID_INPUT");

  ASSERT_TRUE(seed_terminal_setting_defaults(ctx, "Centro", "t1").ok());
  namespace setting = rows::terminal_settings_col;
  // The settings of t1 are removed before the terminal itself. The count of 48 is the whole
  // terminal default table seeded just above.
  auto removed_settings = delete_terminal_settings_rows(
      ctx, f::all({f::eq(setting::location_name, "Centro"), f::eq(setting::terminal_id, "t1")}));
  ASSERT_TRUE(removed_settings.ok()) << removed_settings.error();
  EXPECT_EQ(*removed_settings, 48u);
  EXPECT_EQ(*delete_terminals_row(ctx, {"Centro", "t1"}), 1u);
  // Deleting a row that is already gone succeeds with a count of 0.
  EXPECT_EQ(*delete_terminals_row(ctx, {"Centro", "t1"}), 0u);
  EXPECT_EQ(*delete_terminals_row(ctx, {"Centro", "t3"}), 0u);  // another tenant's
  EXPECT_EQ(*count_terminals_rows(other, f::all()), 1);
}

TEST_F(SettingsTables, SettingListsAreOrderedByTheKeyWithAPageWindow) {
  // Rows go in against the expected order, Sur before Norte and timezone before shop_name, so
  // insertion order cannot pass for key order. The four rows sort by location and then key; a
  // limit of 3 drops the last, Sur/timezone.
  for (const char* name : {"Sur", "Norte"}) {
    add_location(ctx, name);
    ASSERT_TRUE(save_store_setting(ctx, name, "timezone", "Europe/Madrid").ok());
    ASSERT_TRUE(save_store_setting(ctx, name, "shop_name", name).ok());
  }
  crud::RowQuery page;
  page.limit = 3;
  auto rows = rows::query_store_settings_rows(ctx, page);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].location_name + "/" + (*rows)[0].key, "Norte/shop_name");
  EXPECT_EQ((*rows)[1].location_name + "/" + (*rows)[1].key, "Norte/timezone");
  EXPECT_EQ((*rows)[2].location_name + "/" + (*rows)[2].key, "Sur/shop_name");
  // Nothing has written global settings in this test, so the lookup is ok but empty.
  auto absent = rows::get_global_settings_row(ctx, {"currency"});
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(TerminalCopySettings, SkipsDeviceKeysAndNamesTheFirstMissingKey) {
  SettingMap source = collect_terminal_setting_defaults();
  std::vector<std::string> keys;
  for (const auto& [key, value] : source) keys.push_back(key);
  auto copied = select_terminal_copy_settings(keys, source);
  ASSERT_TRUE(copied.ok());
  // All 48 keys are requested and the 16 device-bound ones are left out without an error, which
  // gives 32.
  EXPECT_EQ(copied->size(), 48u - 16u);
  for (const auto& [key, value] : *copied) EXPECT_NE(key, "card_terminal");
  source.erase("redsys_tpvpc_port");
  source.erase("ui_theme");
  source.erase("toast_sound_enabled");
  // The list of keys was filled before the three erasures, so it still asks for all 48. The
  // expected message passes over redsys_tpvpc_port, which sorts earlier, and names
  // toast_sound_enabled before reaching ui_theme.
  auto missing = select_terminal_copy_settings(keys, source);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "toast_sound_enabled is required");
  EXPECT_EQ(device_bound_terminal_setting_keys().size(), 16u);
}

}  // namespace
}  // namespace velmora::preferences
