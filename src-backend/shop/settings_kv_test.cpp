/*
 * Exercises the merge of defaults with stored values on plain maps, and the reading of settings
 * against a seeded database. The database tests create a new shop and context for each
 * combination, so nothing remembered in one carries over to the next. One of them checks that
 * remembered reads never hide a later change, the other counts the SQL statements that repeated
 * reads cost. A last test covers the ASCII fallback for file names and two fixed error texts.
 */
#include "shop/settings_kv.hpp"

#include <gtest/gtest.h>

#include "database/db_test_support.hpp"

#include "base/file_names.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora {
namespace {

using settings_kv::SettingsMap;

// Accepts "on"/"off" in any case (canonical lower case) and digits.
TextResult<std::string> canonical(std::string_view key, std::string_view value) {
  // Refuses by key alone, whatever the value, so a test can tell the canonicalizer's own error
  // text from the texts of the resolver.
  if (key == "unknown") return Failure{std::string("unsupported store setting: unknown")};
  std::string v(value);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char may hold.
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "on" || v == "off") return v;
  // Empty text needs its own test, since find_first_not_of returns npos for it and would otherwise
  // accept it as digits.
  if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) return v;
  return Failure{std::string("invalid value")};
}

// One key per outcome: a is stored as "OFF" and becomes "off", b is stored as "ten", is refused
// and falls back to "10", c has no stored value and keeps "off", and extra has no default and
// disappears. With no defaults at all, the result is empty despite three stored values.
TEST(StoredSettings, StoredValuesAreCanonicalOrReplacedByTheirDefault) {
  SettingsMap defaults{{"a", "on"}, {"b", "10"}, {"c", "off"}};
  SettingsMap stored{{"a", "OFF"}, {"b", "ten"}, {"extra", "on"}};
  auto resolved = settings_kv::resolve_settings_with_defaults(defaults, stored, canonical);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, (SettingsMap{{"a", "off"}, {"b", "10"}, {"c", "off"}}));
  EXPECT_EQ(settings_kv::resolve_settings_with_defaults({}, stored, canonical)->size(), 0u);
}

// A bad default is an error even where a usable stored value exists: b is stored as "1", yet its
// default "ON" is rewritten to "on" and so fails. The loop stops there, so the refused default of
// c is not reported.
TEST(StoredSettings, FaultyDefaultsFailTheResolution) {
  SettingsMap stored{{"b", "1"}};
  auto rewritten = settings_kv::resolve_settings_with_defaults({{"b", "ON"}, {"c", "x"}}, stored, canonical);
  ASSERT_FALSE(rewritten.ok());
  EXPECT_EQ(rewritten.error(), "default b is not canonical");
  // When the canonicalizer refuses a default outright, its own text is passed on unchanged.
  auto refused = settings_kv::resolve_settings_with_defaults({{"unknown", "1"}}, {}, canonical);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unsupported store setting: unknown");
  // Keys are taken in ascending order, so a reaches the sink before b fails, and it is not taken
  // back.
  std::vector<std::string> seen;
  auto partial = settings_kv::resolve_stored_settings({{"a", "on"}, {"b", "x"}}, {}, canonical,
                                                      [&](std::string k, std::string) { seen.push_back(k); });
  EXPECT_FALSE(partial.ok());
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

// A setting is read once per transaction, and every change made in it since
// (through the engine or not, in the same scope or not) is seen by the next read.
TEST(SettingReads, ChangesAfterAReadAreSeen) {
  using velmora::testing::ShopDb;
  // One way of changing the database between two reads of the same key, with the value the second
  // read must return.
  struct Case {
    std::string name;
    std::string change_sql;  // run on the connection after the first read
    bool through_engine;     // save_store_setting instead
    std::optional<std::string> expected;
  };
  // The last case changes another table and leaves the timezone as it was; the right answer is the
  // old value, whether it is remembered or read again.
  const std::vector<Case> cases = {
      {"raw update", "UPDATE store_settings SET value='Europe/Rome' WHERE key='timezone'", false, "Europe/Rome"},
      {"raw delete", "DELETE FROM store_settings WHERE key='timezone'", false, std::nullopt},
      {"engine save", "", true, "Atlantic/Canary"},
      {"other table", "UPDATE store_locations SET is_active=is_active", false, "Europe/Madrid"},
  };
  for (const auto& c : cases) {
    // Runs each change twice, because the memo can be filled by an explicit load of the whole
    // store or by the first single read.
    for (bool loaded_first : {false, true}) {
      SCOPED_TRACE(c.name + (loaded_first ? " after a load" : " after a read"));
      ShopDb shop;
      shop.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');"
                "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
                "('B12345678','laundry','Centro','timezone','Europe/Madrid');");
      auto ctx = shop.context();
      if (loaded_first) {
        auto all = load_store_settings(ctx, "Centro");
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(all->at("timezone"), "Europe/Madrid");
      }
      auto first = read_setting(ctx, store_setting_owner("Centro"), "timezone");
      ASSERT_TRUE(first.ok());
      EXPECT_EQ(*first, std::optional<std::string>("Europe/Madrid"));
      // Reading the absent key here matters for the end of the test: its absence may now be
      // remembered, and the insert further down must still be noticed.
      auto missing = read_setting(ctx, store_setting_owner("Centro"), "shop_name");
      ASSERT_TRUE(missing.ok());
      EXPECT_EQ(*missing, std::nullopt);
      if (c.through_engine) {
        ASSERT_TRUE(save_store_setting(ctx, "Centro", "timezone", "Atlantic/Canary").ok());
      } else {
        shop.exec(c.change_sql);
      }
      auto again = read_setting(ctx, store_setting_owner("Centro"), "timezone");
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, c.expected);
      // A key absent before and written now is found.
      shop.exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
                "('B12345678','laundry','Centro','shop_name','Tienda');");
      auto added = read_setting(ctx, store_setting_owner("Centro"), "shop_name");
      ASSERT_TRUE(added.ok());
      EXPECT_EQ(*added, std::optional<std::string>("Tienda"));
      // Another location's rows are not this location's.
      auto other = read_setting(ctx, store_setting_owner("Norte"), "timezone");
      ASSERT_TRUE(other.ok());
      EXPECT_EQ(*other, std::nullopt);
    }
  }
}

// A transaction reads the shop's or a store's settings in one statement
// whatever keys it asks, a terminal's one key at a time; each read once.
TEST(SettingReads, ShopAndStoreSettingsAreReadInOneStatement) {
  using velmora::testing::ShopDb;
  struct Case {
    std::string name;
    SettingOwner owner;
    std::string table;
    // The terminal case expects 3, one for each of a, b and c, the absent one included. Without
    // remembering, two rounds would cost 6.
    int statements;  // for two stored keys and one absent, each read twice
  };
  const std::vector<Case> cases = {
      {"shop", global_setting_owner(), "global_settings (tax_id, store_type,", 1},
      {"store", store_setting_owner("Centro"), "store_settings (tax_id, store_type, location_name,", 1},
      {"terminal", terminal_setting_owner("Centro", "T1"),
       "terminal_settings (tax_id, store_type, location_name, terminal_id,", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShopDb shop;
    // These values must line up with the open column list in c.table; the insert below completes
    // both with the key and value.
    std::string owner_values = c.owner.scope == SettingScope::Global   ? "'B12345678','laundry',"
                               : c.owner.scope == SettingScope::Store ? "'B12345678','laundry','Centro',"
                                                                       : "'B12345678','laundry','Centro','T1',";
    shop.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');"
              "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key) VALUES "
              "('B12345678','laundry','Centro','T1','Caja','K');"
              "INSERT INTO " + c.table + " key, value) VALUES (" + owner_values + "'a','1'), (" + owner_values +
              "'b','2');");
    auto ctx = shop.context();
    int statements = 0;
    // Counting starts after the rows are seeded, so the setup inserts are not included.
    db::testing::count_statements(shop.db, &statements);
    // The second round must add no statements, for the absent key c as well as for the stored
    // ones.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(*read_setting(ctx, c.owner, "a"), std::optional<std::string>("1"));
      EXPECT_EQ(*read_setting(ctx, c.owner, "b"), std::optional<std::string>("2"));
      EXPECT_EQ(*read_setting(ctx, c.owner, "c"), std::nullopt);
    }
    // An event mask of zero switches tracing off. The counter is a local that is destroyed before
    // shop, so the connection should not keep reporting to it.
    sqlite3_trace_v2(shop.db, 0, nullptr, nullptr);
    EXPECT_EQ(statements, c.statements);
  }
}

// Replacement goes by character, not by byte: "é" takes two bytes in UTF-8 but becomes one
// underscore, and four Chinese characters become four. Spaces, quotes, semicolons and both slashes
// are replaced as well, while dots stay, so ".." comes back unchanged.
TEST(FileNames, AsciiFallbackHasOneCharacterPerCharacter) {
  struct Case {
    std::string name, fallback;
  };
  for (const auto& c : std::vector<Case>{{"Facturas 2025.xlsx", "Facturas_2025.xlsx"},
                                         {"Résumé.xlsx", "R_sum_.xlsx"},
                                         {"发票汇总.xlsx", "____.xlsx"},
                                         {"a\"b;c\\d/e", "a_b_c_d_e"},
                                         {"", ""},
                                         {"..", ".."}}) {
    std::string out;
    ascii_file_name_fallback(c.name, out);
    EXPECT_EQ(out, c.fallback);
  }
  EXPECT_EQ(money_ratio_out_of_range().size(), 27u);
  EXPECT_EQ(decimal_out_of_range(), "decimal is out of range");
}

}  // namespace
}  // namespace velmora
