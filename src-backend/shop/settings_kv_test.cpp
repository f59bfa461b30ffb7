#include "shop/settings_kv.hpp"

#include <gtest/gtest.h>

#include "base/file_names.hpp"

namespace velmora {
namespace {

using settings_kv::SettingsMap;

// Accepts "on"/"off" in any case (canonical lower case) and digits.
TextResult<std::string> canonical(std::string_view key, std::string_view value) {
  if (key == "unknown") return Failure{std::string("unsupported store setting: unknown")};
  std::string v(value);
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "on" || v == "off") return v;
  if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) return v;
  return Failure{std::string("invalid value")};
}

TEST(StoredSettings, StoredValuesAreCanonicalOrReplacedByTheirDefault) {
  SettingsMap defaults{{"a", "on"}, {"b", "10"}, {"c", "off"}};
  SettingsMap stored{{"a", "OFF"}, {"b", "ten"}, {"extra", "on"}};
  auto resolved = settings_kv::resolve_settings_with_defaults(defaults, stored, canonical);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, (SettingsMap{{"a", "off"}, {"b", "10"}, {"c", "off"}}));
  EXPECT_EQ(settings_kv::resolve_settings_with_defaults({}, stored, canonical)->size(), 0u);
}

TEST(StoredSettings, FaultyDefaultsFailTheResolution) {
  SettingsMap stored{{"b", "1"}};
  auto rewritten = settings_kv::resolve_settings_with_defaults({{"b", "ON"}, {"c", "x"}}, stored, canonical);
  ASSERT_FALSE(rewritten.ok());
  EXPECT_EQ(rewritten.error(), "default b is not canonical");
  auto refused = settings_kv::resolve_settings_with_defaults({{"unknown", "1"}}, {}, canonical);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unsupported store setting: unknown");
  std::vector<std::string> seen;
  auto partial = settings_kv::resolve_stored_settings({{"a", "on"}, {"b", "x"}}, {}, canonical,
                                                      [&](std::string k, std::string) { seen.push_back(k); });
  EXPECT_FALSE(partial.ok());
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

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
