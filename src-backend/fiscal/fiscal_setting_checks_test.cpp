/*
 * Exercises the fiscal setting checks and the reading of tax ids from certificates. Rules on plain
 * texts are tested with tables of cases placed on both sides of each limit. The location check
 * runs against a shop database with an SQLite trace attached, so the number and the form of its
 * reads are tested along with its result. The certificate tests write real PKCS#12 files into a
 * temporary folder of their own and open them through the same functions the program uses.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fiscal/fiscal_certificate.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/fiscal_test_support.hpp"
#include "fiscal/test_certificate.hpp"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;

std::string code_of(const AppError& e) { return std::string(e.code.code); }

TEST(FiscalSettingChecks, TicketbaiSeries) {
  // The cases come in near pairs: 17 digits pass and 18 fail, "DFA_1" fails and "XDFA_1" passes.
  // Each refused character is tried alone after an "A", so dropping one from the list breaks
  // exactly its own case.
  struct Case {
    std::string series;
    bool ok;
  } cases[] = {{"A", true},          {"12345678901234567", true}, {"123456789012345678", false},
               {"A?", false},        {"A¿", false},                {"A+", false},
               {"A#", false},        {"A'", false},                {"A%", false},
               {"A&", false},        {"DFA_1", false},             {"XDFA_1", true},
               {"ÁÉÍÓÚÁÉÍÓÚÁÉÍÓÚÁÉ", true}};  // 17 characters, more bytes
  for (const auto& c : cases) {
    auto r = check_ticketbai_invoice_series(c.series);
    EXPECT_EQ(r.ok(), c.ok) << c.series;
    if (!r.ok()) {
      EXPECT_EQ(code_of(r.error()), "FISCAL_TICKETBAI_SERIES_INVALID");
      EXPECT_EQ(r.error().message, "ticketbai invoice series is invalid: " + c.series);
    }
  }
}

TEST(FiscalSettingChecks, IssuerNameAndBizkaiaIndividual) {
  EXPECT_EQ(*require_fiscal_issuer_name("  Lavandería Sol "), "Lavandería Sol");
  // The tab shows that blank means any white space and not just spaces.
  auto blank = require_fiscal_issuer_name(" \t");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(code_of(blank.error()), "FISCAL_ISSUER_NAME_REQUIRED");
  EXPECT_EQ(blank.error().message, "store_settings.invoice_issuer_name is required for the fiscal method");

  // The second surname is only a blank: it has to be accepted and come back as an empty text,
  // while the other fields lose their outer blanks.
  auto ok = check_bizkaia_individual(" Ane ", "Etxeberria", " ", " 9602 ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first_name, "Ane");
  EXPECT_EQ(ok->surname2, "");
  EXPECT_EQ(ok->epigrafe, "9602");
  // Each case leaves one required field blank and fills the other two. The first element spells
  // out std::tuple because the bare braces after it take their type from it.
  for (auto [first, surname1, epigrafe] : {std::tuple{"", "E", "1"}, {"A", " ", "1"}, {"A", "E", ""}}) {
    auto refused = check_bizkaia_individual(first, surname1, "", epigrafe);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(code_of(refused.error()), "FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED");
    EXPECT_EQ(refused.error().message, "Bizkaia individual taxpayer needs first name, first surname and IAE epigrafe");
  }
}

// The statements `run` steps that read the store settings.
std::vector<std::string> store_setting_reads(sqlite3* db, const std::function<void()>& run) {
  std::vector<std::string> statements;
  // For a statement event SQLite passes the statement and its SQL text as the last two arguments.
  // That text still has its placeholders, which is why the expected read below shows ?1 and not
  // the tax id.
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* into, void*, void* sql) -> int {
        // Copied because the text belongs to SQLite and is not ours to keep after the callback.
        std::string text = static_cast<const char*>(sql);
        // Matching on the quoted table name after FROM leaves out reads of other tables, such as
        // that of the locations.
        if (text.find("FROM \"store_settings\"") != std::string::npos)
          static_cast<std::vector<std::string>*>(into)->push_back(std::move(text));
        return 0;
      },
      &statements);
  run();
  // The trace holds a pointer to the local statements, so it has to be removed before this
  // function returns.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return statements;
}

// Compared as a whole, so a change in column order, in the filter or in the number of keys fails
// the test. ?3 and ?4 are the two setting keys. There is no condition on location_name: the rows
// of all locations are fetched and picked apart in memory.
constexpr const char* kIssuerSettingsRead =
    "SELECT r.\"tax_id\",r.\"store_type\",r.\"location_name\",r.\"key\",r.\"value\",r.\"created_at\","
    "r.\"updated_at\" FROM \"store_settings\" AS r WHERE (r.\"tax_id\"=?1 AND r.\"store_type\"=?2) AND "
    "(r.\"key\" IN (?3,?4)) ORDER BY r.\"tax_id\" ASC,r.\"store_type\" ASC,r.\"location_name\" ASC,"
    "r.\"key\" ASC";

// Every active location needs its issuer name (and under TicketBAI a valid
// series); the settings of all locations come in one read.
TEST(FiscalSettingChecks, ActiveLocationsAreCheckedFromOneSettingsRead) {
  // sql alters the common rows before the check runs. Without a territory the bad series of Sur
  // must not matter, which is why the first case passes and the second, on the same rows, fails.
  const struct {
    const char* name;
    const char* sql;
    std::optional<FiscalProviderSetting> territory;
    const char* code;  // empty: the check passes
    const char* message;
  } cases[] = {
      {"issuer names everywhere", "", std::nullopt, "", ""},
      {"a series TicketBAI refuses", "", FiscalProviderSetting::TicketbaiAraba, "FISCAL_TICKETBAI_SERIES_INVALID",
       "ticketbai invoice series is invalid: A?"},
      {"a blank issuer name",
       "UPDATE store_settings SET value = '  ' WHERE location_name = 'Norte' AND key = 'invoice_issuer_name';",
       std::nullopt, "FISCAL_ISSUER_NAME_REQUIRED", "store_settings.invoice_issuer_name is required for the fiscal method"},
      {"an active location without the row",
       "DELETE FROM store_settings WHERE location_name = 'Sur' AND key = 'invoice_issuer_name';", std::nullopt,
       "FISCAL_ISSUER_NAME_REQUIRED", "store_settings.invoice_issuer_name is required for the fiscal method"},
      {"the only such location inactive", "UPDATE store_locations SET is_active = 0 WHERE location_name = 'Sur';",
       FiscalProviderSetting::TicketbaiAraba, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop so that the changes one case makes do not reach the next.
    testing::VerifactuShop v;
    // Sur has a series TicketBAI refuses; Oeste, inactive, has no settings.
    v.shop.exec("INSERT INTO store_locations (tax_id, store_type, location_name, is_active) VALUES "
                "('B12345678','laundry','Sur',1),('B12345678','laundry','Oeste',0);"
                "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
                "('B12345678','laundry','Sur','invoice_issuer_name','Sur SL'),"
                "('B12345678','laundry','Sur','invoice_series','A?');");
    // The first character tells whether there is anything to run; an empty text starts with the
    // terminating zero.
    if (*c.sql) v.shop.exec(c.sql);
    auto ctx = v.shop.context();
    Result<void> checked;
    // The context is made before the trace starts, so only what the check itself runs is recorded.
    const auto reads = store_setting_reads(v.shop.db, [&] { checked = check_fiscal_store_locations(ctx, c.territory); });
    // Exactly one read is expected, also in the cases that fail. A read per location would break
    // this even if the check gave the right answer.
    EXPECT_EQ(reads, std::vector<std::string>{kIssuerSettingsRead});
    if (!*c.code) {
      EXPECT_TRUE(checked.ok()) << app_error_display(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(code_of(checked.error()), c.code);
    EXPECT_EQ(checked.error().message, c.message);
  }
}

TEST(FiscalSettingChecks, TicketbaiIdentityOnlyInTest) {
  EXPECT_TRUE(ticketbai_software_identity(FiscalProviderSetting::TicketbaiAraba, FiscalEnvironment::Test).ok());
  // Gipuzkoa is a real territory, so the refusal can only come from the environment.
  auto production = ticketbai_software_identity(FiscalProviderSetting::TicketbaiGipuzkoa, FiscalEnvironment::Production);
  ASSERT_FALSE(production.ok());
  EXPECT_EQ(code_of(production.error()), "FISCAL_TICKETBAI_LICENSE_UNAVAILABLE");
  EXPECT_EQ(production.error().message, "TicketBAI production license is not issued yet");
}

TEST(FiscalSettingChecks, CertificateStatus) {
  // The extra half second puts now inside a second, while certificate ends fall on whole ones. An
  // end at 10:00:00 is then already past, and one exactly 90 days later is still within the
  // window.
  const UtcDateTime now = *parse_timestamp_text("2025-03-15T10:00:00+00:00") + 500ms;
  struct Case {
    std::string not_after;
    FiscalCertificateStatus status;
  } cases[] = {{"", FiscalCertificateStatus::Expired},
               {"  ", FiscalCertificateStatus::Expired},
               {"2025-03-15T10:00:00+00:00", FiscalCertificateStatus::Expired},  // the current second
               {"2025-03-01T00:00:00Z", FiscalCertificateStatus::Expired},
               {"2025-04-14T10:00:00+00:00", FiscalCertificateStatus::Expiring},  // 30 days
               {"2025-06-13T10:00:00+00:00", FiscalCertificateStatus::Expiring},  // 90 days less a moment
               {"2025-06-14T10:00:00+00:00", FiscalCertificateStatus::Valid}};    // 91 days
  for (const auto& c : cases) {
    auto status = compute_fiscal_certificate_status(c.not_after, now);
    ASSERT_TRUE(status.ok()) << c.not_after;
    EXPECT_EQ(*status, c.status) << c.not_after;
  }
  // A text that is no date has to be a failure, not Expired, which is kept for blank and past
  // ends.
  auto bad = compute_fiscal_certificate_status("next year", now);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "fiscal certificate timestamp is invalid");

  auto clock = fixed_utc_clock(now);
  // The empty map has no certificate path, so the read falls back to the stored end date, finds no
  // row and fails. The clock and the password play no part in that.
  auto missing = read_fiscal_certificate_state(SettingMap{}, clock, {}, std::string("clave"), "12345678Z");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(code_of(missing.error()), "RUNTIME_STATE_INVALID");
  // For this code the text is looked up in detail, while the other tests here look in message.
  EXPECT_EQ(missing.error().detail, "fiscal_certificate_not_after is required");
}

TEST(FiscalCertificateFile, TaxIdInAttributes) {
  EXPECT_EQ(tax_id_in_attribute("VATES-B12345678"), "B12345678");
  EXPECT_EQ(tax_id_in_attribute("IDCES-12345678Z"), "12345678Z");
  // Blanks around the value and lower case are accepted, and the id comes back in upper case.
  EXPECT_EQ(tax_id_in_attribute(" idces-x1234567l "), "X1234567L");
  // Eight digits without a prefix or a control letter are no tax id, and the answer is an empty
  // text.
  EXPECT_EQ(tax_id_in_attribute("12345678"), "");
  EXPECT_EQ(tax_id_in_attribute("NOTAXIDHERE"), "");
  // The first two ids differ only in the last letter: J is accepted and K is not. The third is
  // refused for its first letter, as its digits match an id accepted elsewhere in these tests.
  EXPECT_TRUE(looks_like_spanish_tax_id("B1234567J"));
  EXPECT_FALSE(looks_like_spanish_tax_id("B1234567K"));
  EXPECT_FALSE(looks_like_spanish_tax_id("I12345678"));
}

class CertificateCheckTest : public ::testing::Test {
 protected:
  // The test name keeps the tests of this fixture in separate folders, and the seed helps to keep
  // runs apart. current_test_info is null outside a running test, but GoogleTest has set it by the
  // time it builds the fixture object.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("velmora-cert-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string make(const testing::CertificateSubject& subject, bool with_key = true) {
    // The file name is fixed, so a second call in one test writes to the same path. Finish with
    // one certificate before making the next.
    const std::string path = (dir / "cert.p12").string();
    // EXPECT and not ASSERT, because the ASSERT macros only work in functions that return void.
    EXPECT_TRUE(testing::write_test_pkcs12(path, subject, "clave", with_key));
    return path;
  }
};

TEST_F(CertificateCheckTest, LoadsTaxIdAndRefuses) {
  const std::string path = make({"Empresa", "organizationIdentifier", "VATES-B12345678"});
  EXPECT_EQ(*load_certificate_tax_id(path, "clave"), "B12345678");
  // The tenant's tax id in lower case and blanks around the path must not cause a refusal.
  EXPECT_TRUE(check_fiscal_certificate_setting(std::string("clave"), "b12345678", " " + path + " ").ok());

  struct Case {
    HeldCertificatePassword password;
    std::string tax_id;
    std::string path;
    std::string message_start;
  } cases[] = {
      {"clave", "B12345678", "  ", "fiscal certificate file is missing"},
      {std::nullopt, "B12345678", path, "failed to read fiscal certificate password"},
      {"", "B12345678", path, "fiscal certificate password is missing; re-import the certificate in settings"},
      // The password is used as held: blanks are part of it.
      {" ", "B12345678", path, "failed to open certificate: "},
      {" clave ", "B12345678", path, "failed to open certificate: "},
      {"otra", "B12345678", path, "failed to open certificate: "},
      {"clave", "B12345678", (dir / "none.p12").string(), "failed to read certificate file: "},
      {"clave", "A87654321", path, "certificate tax id does not match tenant tax id"},
  };
  // Only the start of the message is compared, since messages ending in a colon go on with a
  // reason from below. The last argument is left at its default, so the RSA rule is not in play.
  for (const auto& c : cases) {
    auto r = check_fiscal_certificate_setting(c.password, c.tax_id, c.path);
    ASSERT_FALSE(r.ok()) << c.message_start;
    EXPECT_EQ(code_of(r.error()), "INVALID_INPUT");
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
  }
}

TEST_F(CertificateCheckTest, PayloadWithoutTaxIdOrKey) {
  // The certificate opens with its password but its attributes hold no tax id, so the refusal
  // comes from the match with the tenant.
  const std::string no_tax_id = make({"Empresa", "OU", "Lavandería"});
  auto r = check_fiscal_certificate_setting(std::string("clave"), "B12345678", no_tax_id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "missing certificate tax id");

  const std::string no_key = make({}, false);
  auto loaded = load_certificate_tax_id(no_key, "clave");
  ASSERT_FALSE(loaded.ok());
  // OpenSSL hands out no certificate without its key.
  EXPECT_TRUE(loaded.error().starts_with("certificate payload is missing ")) << loaded.error();
}

}  // namespace
}  // namespace velmora::fiscal
