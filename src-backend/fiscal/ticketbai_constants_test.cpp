/*
 * Holds the territory table against what relies on it: the wire names of the provider setting, the
 * endpoint and QR tables, the service paths, the CHECK constraints of the schema file and the way
 * from stored records back to a method. Loops over the provider values and the rows derive their
 * expected texts, so a new territory is checked without editing them. The schema is read as text
 * from the source tree, which therefore has to be present at run time.
 */
#include "fiscal/ticketbai_constants.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "fiscal/fiscal_records.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/tax_office_endpoints.hpp"
#include "fiscal/ticketbai_codes.hpp"
#include "fiscal/ticketbai_replies.hpp"

namespace velmora::fiscal {
namespace {

// The quoted texts of a column's `CHECK ("column" IN (...))` in the schema.
std::set<std::string> schema_check_values(std::string_view column) {
  // A file that cannot be opened gives empty text, then no marker and an empty set, so the
  // comparison in the test fails.
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/schema/database/01_tables.sql", std::ios::binary);
  const std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string marker = "CHECK (\"" + std::string(column) + "\" IN (";
  const auto at = sql.find(marker);
  if (at == std::string::npos) return {};
  // The first parenthesis closes the IN list and the second the CHECK.
  const auto end = sql.find("))", at);
  std::set<std::string> out;
  // q stands on an opening quote and jumps to the closing one, so the search from q + 1 finds the
  // next opening quote. For 'araba', 'bizkaia' that inserts araba, then bizkaia. After the last
  // value the next quote lies past end, or find returns npos, and either ends the loop.
  for (auto q = sql.find('\'', at); q < end; q = sql.find('\'', q + 1)) {
    const auto close = sql.find('\'', q + 1);
    out.insert(sql.substr(q + 1, close - q - 1));
    q = close;
  }
  return out;
}

// Every provider value: a TicketBAI one has its row, named after its wire
// text; the others have none.
TEST(TicketbaiTerritories, EachProviderValueAndItsRow) {
  for (const auto& [provider, wire] : json::codec<FiscalProviderSetting>::info().entries) {
    SCOPED_TRACE(std::string(wire));
    const auto* row = ticketbai_territory(provider);
    EXPECT_EQ(is_ticketbai_provider(provider), row != nullptr);
    if (!wire.starts_with("ticketbai_")) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->territory, provider);
    EXPECT_EQ(row->authority, wire.substr(std::string_view("ticketbai_").size()));
    // Wire text ticketbai_araba gives the keys ticketbai_araba_test and
    // ticketbai_araba_production.
    EXPECT_EQ(row->endpoint_test, std::string(wire) + "_test");
    EXPECT_EQ(row->endpoint_production, std::string(wire) + "_production");
    EXPECT_EQ(ticketbai_territory_by_authority(row->authority), row);
    EXPECT_EQ(method_provider(provider), "ticketbai");
    EXPECT_EQ(method_authority(provider), row->authority);
    EXPECT_EQ(row->test_license.size(), 20u);
    for (bool production : {false, true}) {
      // A key misspelt in the row would find no address.
      EXPECT_FALSE(service_base(production ? row->endpoint_production : row->endpoint_test).empty());
      // An empty base fails here too, since it has no last character.
      EXPECT_TRUE(ticketbai_qr_base(provider, production).ends_with("/"));
    }
    for (auto op : {FiscalOperation::Issue, FiscalOperation::Cancel, FiscalOperation::IssueCorrection,
                    FiscalOperation::CancelCorrection})
      EXPECT_TRUE(ticketbai_service_path(provider, op).starts_with("/"));
  }
}

// The schema's authority check holds the AEAT and every territory: a new row
// without its schema value (or the reverse) is caught here.
TEST(TicketbaiTerritories, SchemaAuthoritiesAreTheRows) {
  std::set<std::string> expected{std::string(kVerifactuAuthority)};
  for (const auto& row : kTicketbaiTerritories) expected.insert(std::string(row.authority));
  // Compared as sets, so a value missing on either side fails, while order does not matter.
  EXPECT_EQ(schema_check_values("authority"), expected);
  EXPECT_EQ(schema_check_values("provider"),
            (std::set<std::string>{std::string(kVerifactuProvider), std::string(kTicketbaiProvider)}));
}

// A provider or stored text that names no territory finds none: no
// territory stands in for it.
TEST(TicketbaiTerritories, NoTerritoryForOtherValues) {
  // The match is exact: case and a trailing space count.
  for (auto authority : {"aeat", "", "Araba", "navarra", "gipuzkoa "}) {
    SCOPED_TRACE(authority);
    EXPECT_EQ(ticketbai_territory_by_authority(authority), nullptr);
  }
  EXPECT_EQ(method_provider(FiscalProviderSetting::Verifactu), "verifactu");
  EXPECT_EQ(method_authority(FiscalProviderSetting::Verifactu), "aeat");
  EXPECT_EQ(method_provider(FiscalProviderSetting::None), "");
  EXPECT_EQ(method_authority(FiscalProviderSetting::None), "");

  for (auto provider : {FiscalProviderSetting::None, FiscalProviderSetting::Verifactu}) {
    SCOPED_TRACE(std::string(json::codec<FiscalProviderSetting>::text(provider)));
    EXPECT_EQ(ticketbai_qr_base(provider, false), "");
    EXPECT_EQ(ticketbai_qr_base(provider, true), "");
    EXPECT_EQ(ticketbai_service_path(provider, FiscalOperation::Issue), "");
    // "A-1" splits without error, so the failure comes from the missing territory.
    EXPECT_FALSE(ticketbai_qr_url(provider, false, "TBAI-X", "A-1", "1.00").ok());
    EXPECT_FALSE(ticketbai_software_identity(provider, FiscalEnvironment::Test).ok());
    // An empty certificate is enough: the expected error names the method, not the certificate.
    FiscalCertificate none;
    auto sent = submit_ticketbai_file(provider, false, none, "<x/>", FiscalOperation::Issue);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "unsupported fiscal method: " +
                                std::string(json::codec<FiscalProviderSetting>::text(provider)));
  }
}

// Stored provider and authority pairs back to their method; a TicketBAI
// provider with the AEAT's authority (or the reverse) is no method.
TEST(TicketbaiTerritories, StoredPairsBackToTheirMethod) {
  // A Case without a method is a pair that must be refused.
  struct Case {
    std::string provider, authority;
    std::optional<FiscalMethod> method;
  } cases[] = {
      {"verifactu", "aeat", FiscalMethod::Verifactu},
      {"ticketbai", "araba", FiscalMethod::TicketbaiAraba},
      {"ticketbai", "bizkaia", FiscalMethod::TicketbaiBizkaia},
      {"ticketbai", "gipuzkoa", FiscalMethod::TicketbaiGipuzkoa},
      {"ticketbai", "aeat", std::nullopt},
      {"verifactu", "araba", std::nullopt},
      {"ticketbai", "navarra", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.authority);
    FiscalRecord record;
    record.provider = c.provider;
    record.authority = c.authority;
    auto method = fiscal_record_method(record);
    if (!c.method) {
      ASSERT_FALSE(method.ok());
      EXPECT_EQ(method.error(), "unsupported fiscal method: " + c.provider + " " + c.authority);
      continue;
    }
    ASSERT_TRUE(method.ok()) << method.error();
    EXPECT_EQ(*method, *c.method);
    // And forward again: the method has to give the same stored pair.
    EXPECT_EQ(method_provider(*method), c.provider);
    EXPECT_EQ(method_authority(*method), c.authority);
  }
}

}  // namespace
}  // namespace velmora::fiscal
