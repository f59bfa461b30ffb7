#include "catalog/catalog_settings.hpp"

#include <gtest/gtest.h>

namespace velmora::catalog {
namespace {

TEST(CatalogSettings, StoreKeys) {
  struct Case {
    std::string key;
    std::string input;
    bool ok;
    std::string expected;
  };
  const std::string langs_invalid = "catalog_languages is invalid";
  const std::string id_invalid = "active_price_list_id must be empty or a price list id";
  const Case cases[] = {
      {"catalog_languages", "it", true, "it"},
      {"catalog_languages", "en,cn", true, "cn,en"},
      {"catalog_languages", "cn,cn,es", true, "es,cn"},
      {"catalog_languages", "it,en,cn,es", true, "es,cn,en,it"},
      {"catalog_languages", "es, cn", false, langs_invalid},
      {"catalog_languages", "ES", false, langs_invalid},
      {"catalog_languages", "es,", false, langs_invalid},
      {"catalog_languages", "es,,cn", false, langs_invalid},
      {"catalog_languages", "", false, langs_invalid},
      {"catalog_languages", "fr", false, langs_invalid},
      {"active_price_list_id", " 7 ", true, "7"},
      {"active_price_list_id", "+7", true, "7"},
      {"active_price_list_id", "007", true, "7"},
      {"active_price_list_id", "   ", true, ""},
      {"active_price_list_id", "", true, ""},
      {"active_price_list_id", "0", false, id_invalid},
      {"active_price_list_id", "-3", false, id_invalid},
      {"active_price_list_id", "7a", false, id_invalid},
      {"active_price_list_id", "1.5", false, id_invalid},
      {"active_price_list_id", "+", false, id_invalid},
      {"active_price_list_id", "99999999999999999999", false, id_invalid},
      {"catalog_language", "es", false, "unsupported store setting: catalog_language"},
  };
  for (const auto& c : cases) {
    auto got = validate_catalog_store_setting(c.key, c.input);
    ASSERT_EQ(got.ok(), c.ok) << c.key << " <" << c.input << ">";
    EXPECT_EQ(got.ok() ? *got : got.error(), c.expected) << c.key << " <" << c.input << ">";
  }
}

}  // namespace
}  // namespace velmora::catalog
