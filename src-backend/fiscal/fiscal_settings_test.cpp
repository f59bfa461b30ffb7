/*
 * Runs the setting validators over tables of key, input, expected success and expected text,
 * handing each table and the validator's address to a shared helper. The membership check of a tax
 * rate has a table of its own and needs no database. The last test does need one: it seeds an
 * in-memory shop with one store, then saves settings and reads them back, so its checks depend on
 * which rows have been written so far.
 */
#include "fiscal/fiscal_settings.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "shop/settings_kv.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::fiscal {
namespace {

using Case = test_support::SettingCase;

// The last text of a row is the value to store when the row succeeds and the whole message when it
// fails. Choice values are trimmed and lower-cased, while keys must match exactly, so "Tax_type"
// is unsupported. Duplicate rates are found after each is made canonical: "21" and "21.00" both
// become "21.00". A bad item inside the array reports the message of tax_rate, not of tax_rates.
TEST(FiscalSettings, StoreKeys) {
  const Case cases[] = {
      {"tax_type", " IVA ", true, "iva"},
      {"tax_type", "igic", true, "igic"},
      {"tax_type", "vat", false, "tax_type is invalid"},
      {"tax_rate", " 7.5 ", true, "7.50"},
      {"tax_rate", "21", true, "21.00"},
      {"tax_rate", "  ", false, "tax_rate is required"},
      {"tax_rate", "-4", false, "tax_rate must be a non-negative number"},
      {"tax_rate", "21%", false, "tax_rate must be a non-negative number"},
      {"tax_rates", R"([ "10", "21" ])", true, R"(["10.00","21.00"])"},
      {"tax_rates", R"(["21","21.00"])", false, "tax_rates must not contain duplicates"},
      {"tax_rates", "[]", false, "tax_rates must contain at least one rate"},
      {"tax_rates", "[21]", false, "tax_rates must be a string array"},
      {"tax_rates", R"("21")", false, "tax_rates must be a string array"},
      {"tax_rates", R"(["21"] x)", false, "tax_rates must be a string array"},
      {"tax_rates", R"(["-4"])", false, "tax_rate must be a non-negative number"},
      {"tax_rates", R"([""])", false, "tax_rate is required"},
      {"invoice_issuer_name", "  Lavandería Sol  ", true, "Lavandería Sol"},
      {"invoice_issuer_city", "   ", true, ""},
      {"invoice_issuer_address", " Calle 1 ", true, "Calle 1"},
      {"invoice_issuer_postal_code", "28001", true, "28001"},
      {"Tax_type", "iva", false, "unsupported store setting: Tax_type"},
      {"currency", "EUR", false, "unsupported store setting: currency"},
  };
  test_support::expect_setting_cases(cases, &validate_fiscal_store_setting);
}

// Trimming differs by key: holder, thumbprint and file name of the certificate keep their outer
// spaces, while its file path and the ticketbai_bizkaia_* texts lose them. The first timestamp
// drops its fraction and moves back two hours, from 10:00:00.750+02:00 to 08:00:00+00:00. A date
// without a time is refused.
TEST(FiscalSettings, GlobalKeys) {
  const Case cases[] = {
      {"fiscal_provider", " VeriFactu ", true, "verifactu"},
      {"fiscal_provider", "ticketbai_bizkaia", true, "ticketbai_bizkaia"},
      {"fiscal_provider", "ticketbai", false, "fiscal_provider is invalid"},
      {"fiscal_environment", " Production ", true, "production"},
      {"fiscal_environment", "prod", false, "fiscal_environment is invalid"},
      {"fiscal_certificate_not_after", "2026-05-01 10:00:00.750+02:00", true, "2026-05-01T08:00:00+00:00"},
      {"fiscal_certificate_not_before", " 2025-01-02T03:04:05Z ", true, "2025-01-02T03:04:05+00:00"},
      {"fiscal_certificate_not_before", "  ", true, ""},
      {"fiscal_certificate_not_after", "2026-05-01", false, "fiscal certificate timestamp is invalid"},
      {"fiscal_certificate_holder", " Ana ", true, " Ana "},
      {"fiscal_certificate_thumbprint_sha1", " ab ", true, " ab "},
      {"fiscal_certificate_file_name", " c.p12 ", true, " c.p12 "},
      {"fiscal_certificate_file_path", " /tmp/c.p12 ", true, "/tmp/c.p12"},
      {"ticketbai_bizkaia_first_name", " Ane ", true, "Ane"},
      {"ticketbai_bizkaia_surname1", " Ruiz", true, "Ruiz"},
      {"ticketbai_bizkaia_surname2", "", true, ""},
      {"ticketbai_bizkaia_epigrafe", " 971 ", true, "971"},
      {"currency", "EUR", false, "unsupported global setting: currency"},
      {"tax_rate", "21", false, "unsupported global setting: tax_rate"},
  };
  test_support::expect_setting_cases(cases, &validate_fiscal_global_setting);
}

// Equal texts are not enough: "abc" fails against a list that holds "abc", while "21" is found as
// "21.00".
TEST(FiscalSettings, TaxRateMembership) {
  struct Membership {
    std::string rate;
    std::vector<std::string> rates;
    bool ok;
  };
  const Membership cases[] = {
      {"21", {"21.00"}, true},
      {"10.00", {"21.00", "10"}, true},
      {"10.00", {"21.00"}, false},
      {"21.00", {}, false},
      {"abc", {"abc"}, false},
  };
  for (const auto& c : cases) {
    auto got = check_tax_rate_in_rates(c.rate, c.rates);
    EXPECT_EQ(got.ok(), c.ok) << c.rate;
    if (!got.ok()) {
      // One message serves for an absent rate, an empty list and a text that is no number.
      EXPECT_EQ(got.error(), "tax_rate must be included in tax_rates");
    }
  }
}

TEST(FiscalSettings, StoreTaxRatesAreRead) {
  velmora::testing::ShopDb shop(velmora::testing::ShopStorage::Memory,
                                "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                                "('B12345678','laundry','Centro');");
  auto ctx = shop.context();
  // These reads must come before the first save, while neither rate has a row; each error names
  // the key that is absent.
  auto missing = read_tax_rates_setting(ctx, "Centro");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_EQ(missing.error().detail, "store_settings.tax_rates is required");
  EXPECT_EQ(read_tax_rate_setting(ctx, "Centro").error().detail, "store_settings.tax_rate is required");
  ASSERT_TRUE(save_store_setting(ctx, "Centro", "tax_rate", "10.00").ok());
  EXPECT_EQ(*read_tax_rate_setting(ctx, "Centro"), "10.00");
  ASSERT_TRUE(save_store_setting(ctx, "Centro", "tax_rates", R"(["10.00","21.00"])").ok());
  EXPECT_EQ(*read_tax_rates_setting(ctx, "Centro"), (std::vector<std::string>{"10.00", "21.00"}));
  // Saving accepts these texts, so it is the read that has to refuse them: a bare number, an
  // object, and an array whose item is a number. Each save replaces the value of the round before.
  for (std::string_view bad : {"21", R"({"a":1})", R"([21])"}) {
    ASSERT_TRUE(save_store_setting(ctx, "Centro", "tax_rates", bad).ok());
    auto read = read_tax_rates_setting(ctx, "Centro");
    ASSERT_FALSE(read.ok()) << bad;
    EXPECT_EQ(read.error().code.code, "RUNTIME_STATE_INVALID");
    EXPECT_EQ(read.error().detail, "tax_rates must be a string array");
  }
}

}  // namespace
}  // namespace velmora::fiscal
