/*
 * Runs the setting validator over a table of inputs, through the public function only, so the
 * choice of key is tested together with the parsing.
 */
#include "catalog/catalog_settings.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"

namespace velmora::catalog {
namespace {

TEST(CatalogSettings, StoreKeys) {
  using Case = test_support::SettingCase;
  // Each setting has one message for all its failures, so the cases share it.
  const std::string langs_invalid = "catalog_languages is invalid";
  const std::string id_invalid = "active_price_list_id must be empty or a price list id";
  // Each row holds the key, the input, whether it is accepted, and then the normalised text or the
  // error message. Rows with repeated or unordered languages show the rewriting; the 20-digit id
  // is refused because it does not fit in 64 bits. The last key lacks its final "s" and must not
  // be taken for the real one.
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
  test_support::expect_setting_cases(cases, &validate_catalog_store_setting);
}

}  // namespace
}  // namespace velmora::catalog
