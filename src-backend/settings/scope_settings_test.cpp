/*
 * Exercises the store and global settings actions against a test database, from JSON decoding to
 * the stored rows. A base fixture seeds one tenant with the locations Centro and Norte; derived
 * fixtures add a certificate file and then an individual taxpayer. Tests put a state in place with
 * direct setters or SQL, call the action, and compare the error or the raw rows. Many tests build
 * on the state left by their own earlier lines, so the order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json/serialize.hpp>

#include <filesystem>

#include "fiscal/test_certificate.hpp"
#include "base/json_codec.hpp"
#include "base/result_test_support.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/shop_test_support.hpp"
#include "settings/global_settings.hpp"
#include "settings/locations.hpp"
#include "settings/store_settings.hpp"

namespace velmora::settings {
namespace {

using velmora::testing::ShopDb;

// A fixed moment keeps the ticket cycle and certificate expiry results independent of the day the
// tests run.
const UtcClock kClock = fixed_utc_clock(*parse_timestamp_text("2025-03-15T10:00:00+00:00"));

using test_support::expect_error;

template <class Body>
Body body_of(std::string_view json) {
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A text that
  // fails to decode is recorded as a failure and yields an empty body.
  auto decoded = json::decode_text<Body>(json);
  EXPECT_TRUE(decoded.ok()) << json;
  return decoded.ok() ? *decoded : Body{};
}

TEST(ScopeSettingsBodies, DecodeOnlyTheirMembers) {
  EXPECT_TRUE(json::decode_text<StoreSettingsBody>("[]").ok());
  // An array fills members by position, and one shorter than the record is accepted: the two texts
  // land in shop_name and timezone, and store_region stays without a value.
  auto two = json::decode_text<StoreSettingsBody>(R"(["Sol","Europe/Rome"])");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->timezone->value, "Europe/Rome");
  EXPECT_FALSE(two->store_region->value.has_value());
  auto nulls = json::decode_text<StoreSettingsBody>(R"({"shop_name":null,"tax_rates":["7","10"]})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->shop_name->value.has_value());
  EXPECT_EQ(nulls->tax_rates->value->size(), 2u);
  // The restart date belongs to the reply alone, so even null is refused. The next three have the
  // wrong JSON kind: a boolean and a number where text is expected, and a text where an array is
  // expected.
  for (std::string_view refused : {R"({"ticket_number_restart_date":null})", R"({"order_barcode_print_enabled":true})",
                                   R"({"long_uncollected_days":30})", R"({"tax_rates":"21.00"})",
                                   R"([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21])"}) {
    EXPECT_FALSE(json::decode_text<StoreSettingsBody>(refused).ok()) << refused;
  }
  // invitation_code and fiscal_certificate_status are members of the global reply but not of its
  // body; enabled_capabilities is in neither record.
  for (std::string_view refused : {R"({"invitation_code":"x"})", R"({"enabled_capabilities":[]})",
                                   R"({"fiscal_certificate_status":"valid"})"}) {
    EXPECT_FALSE(json::decode_text<GlobalSettingsBody>(refused).ok()) << refused;
  }

  // Checks the generated TypeScript declarations. Body members are optional and carry the name of
  // their closed set, although the decoder takes any text for them.
  json::TsCollector contract;
  json::ts_type<StoreSettingsResponse>(contract);
  json::ts_type<StoreSettingsBody>(contract);
  json::ts_type<GlobalSettingsResponse>(contract);
  json::ts_type<GlobalSettingsBody>(contract);
  const auto& d = contract.declarations();
  EXPECT_NE(d.at("StoreSettingsBody").find("store_region?: StoreRegion"), std::string::npos);
  EXPECT_NE(d.at("StoreSettingsBody").find("order_barcode_print_enabled?: BooleanText"), std::string::npos);
  EXPECT_NE(d.at("StoreSettingsResponse").find("ticket_number_restart_date: string | null"), std::string::npos);
  EXPECT_NE(d.at("GlobalSettingsBody").find("fiscal_provider?: FiscalProviderSetting"), std::string::npos);
  EXPECT_NE(d.at("GlobalSettingsResponse").find("fiscal_certificate_status: FiscalCertificateStatus"),
            std::string::npos);
  for (std::string_view named : {"StoreRegion", "TaxType", "GiftCardReceiptTitle", "BooleanText", "Currency",
                                 "FiscalProviderSetting", "FiscalEnvironment", "FiscalCertificateStatus"}) {
    EXPECT_TRUE(d.contains(std::string(named))) << named;
  }
  EXPECT_FALSE(contract.conflict().has_value());
}

// The context is made from the database, so shop must stay declared before ctx: members are
// initialised in declaration order.
class ScopeSettingsTest : public ::testing::Test {
 protected:
  ShopDb shop;
  crud::CrudContext ctx = shop.context("B12345678", "Centro", "term-1");

  // Centro has to be created before Norte. Each creation picks a free invoice series, which gives
  // Centro "A" and Norte "B", and later tests rely on both.
  void SetUp() override {
    ASSERT_TRUE(preferences::seed_global_setting_defaults(ctx, "laundry").ok());
    ASSERT_TRUE(create_store_location(ctx, {"Centro", {}}).ok());
    ASSERT_TRUE(create_store_location(ctx, {"Norte", {}}).ok());
  }

  // Reads the raw row instead of going through the settings reader, so a test sees exactly what
  // was stored. The query names no tenant, so it relies on the test seeding a single one.
  std::string store(std::string_view key, std::string_view location = "Centro") {
    return shop.one("SELECT value FROM store_settings WHERE location_name='" + std::string(location) + "' AND key='" +
                    std::string(key) + "'");
  }
  std::string global(std::string_view key) {
    return shop.one("SELECT value FROM global_settings WHERE key='" + std::string(key) + "'");
  }
  // Writes one value without the checks of the update action. That is how tests store texts such
  // as "IVA" that an update or a read has to cope with.
  void set_store(std::string_view key, std::string_view value, std::string_view location = "Centro") {
    ASSERT_TRUE(save_store_setting(ctx, location, key, value).ok());
  }
  void set_global(std::string_view key, std::string_view value) {
    ASSERT_TRUE(save_global_setting(ctx, key, value).ok());
  }
  // The subquery sorts the rows so that two dumps of the same content compare equal, which lets a
  // test show that a refused update changed nothing at either location.
  std::string dump(std::string_view table) {
    return shop.one("SELECT group_concat(location_name || ':' || key || '=' || value, ';') FROM (SELECT * FROM " +
                    std::string(table) + " ORDER BY 1, 2, 3, 4)");
  }
  std::string dump_global() {
    return shop.one("SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM global_settings ORDER BY key)");
  }
  // Targets Centro; tests that update Norte call the action directly.
  Result<void> update_store(std::string_view json) {
    return update_store_settings(ctx, "Centro", body_of<StoreSettingsBody>(json));
  }
};

TEST_F(ScopeSettingsTest, StoreReadAnswersTheDefaults) {
  auto read = read_store_settings(ctx, "Centro", kClock);
  ASSERT_TRUE(read.ok()) << app_error_display(read.error());
  const auto json = json::encode(*read).as_object();
  // The 21 members of the body plus ticket_number_restart_date. An empty date would still count,
  // because it is encoded as null.
  EXPECT_EQ(json.size(), 22u);
  EXPECT_EQ(json.at("store_region"), "ES");
  EXPECT_EQ(json.at("tax_type"), "iva");
  EXPECT_EQ(json.at("tax_rate"), "21.00");
  EXPECT_EQ(json::write_ordered(json.at("tax_rates")), R"(["21.00"])");
  EXPECT_EQ(json.at("invoice_series"), "A");
  EXPECT_EQ(json.at("order_barcode_print_enabled"), "false");  // a string, never a JSON boolean
  EXPECT_EQ(json.at("catalog_languages"), "es,cn");
  EXPECT_EQ(json::write_ordered(json.at("garment_note_presets")), "[]");
  // 24-month cycle, store-local 2025-03-15: the cycle began 2024-01.
  EXPECT_EQ(json.at("ticket_number_restart_date"), "2026-01-01");

  // A stored period older than the current cycle: the next ticket restarts numbering.
  velmora::testing::exec_sql(shop.db,
                                 "INSERT INTO order_sequence (tax_id, store_type, location_name, ticket_number_period) "
                                 "VALUES ('B12345678', 'laundry', 'Centro', '2023-01')");
  // The period 2023-01 lies before the cycle start 2024-01, so no date is answered. With 2024-01
  // stored, the period belongs to the current cycle and the date comes back.
  EXPECT_FALSE(read_store_settings(ctx, "Centro", kClock)->ticket_number_restart_date.has_value());
  velmora::testing::exec_sql(shop.db, "UPDATE order_sequence SET ticket_number_period='2024-01'");
  EXPECT_EQ(read_store_settings(ctx, "Centro", kClock)->ticket_number_restart_date, "2026-01-01");
  // New Year's Eve in UTC is already 2026 in Madrid: a new cycle began.
  const UtcClock new_year = fixed_utc_clock(*parse_timestamp_text("2025-12-31T23:30:00+00:00"));
  // 23:30 UTC is 00:30 on 1 January in Madrid. The current cycle is now the one from 2026-01,
  // which makes the stored 2024-01 the older period.
  EXPECT_FALSE(read_store_settings(ctx, "Centro", new_year)->ticket_number_restart_date.has_value());
  // A blank cycle length switches restarts off, so there is no date to announce.
  set_store("ticket_number_cycle_months", "");
  EXPECT_FALSE(read_store_settings(ctx, "Centro", kClock)->ticket_number_restart_date.has_value());

  // A missing row is a broken state, not bad input: the caller gets a general message, and the key
  // is named in the error's detail.
  velmora::testing::exec_sql(shop.db, "DELETE FROM store_settings WHERE location_name='Centro' AND key='tax_type'");
  auto missing = read_store_settings(ctx, "Centro", kClock);
  expect_error(missing, "RUNTIME_STATE_INVALID", "应用状态不可用，请重试");
  EXPECT_EQ(missing.error().detail, "tax_type is required");
  // Reading matches stored texts exactly. The set holds "iva", so "IVA" is refused and not folded
  // to lower case.
  set_store("tax_type", "IVA");
  EXPECT_EQ(read_store_settings(ctx, "Centro", kClock).error().detail, "IVA is not a setting choice");
}

TEST_F(ScopeSettingsTest, StoreUpdateRefusesWithTheFirstFailingMember) {
  // Taken before the first refusal and compared after the last, so a partial write by any of the
  // refused updates would show.
  const std::string before = dump("store_settings");
  // The tab case sits in a raw string, so the text holds a backslash and a "t", and JSON decoding
  // turns them into the control character. In the cross-key cases the stored half counts as well:
  // the stored rate 21.00 is not in the sent ["10.00"], and the sent "10" is not in the stored
  // ["21.00"].
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"shop_name":"  "})", "shop_name is required"},
      {R"({"shop_name":")" + std::string(121, 'n') + R"("})", "shop_name is too long"},
      {R"({"shop_name":"Sol\tNorte"})", "shop_name contains a control character"},
      {R"({"timezone":"Mars/Base"})", "unsupported store timezone: Mars/Base"},
      {R"({"store_region":"FR"})", "store_region is invalid"},
      {R"({"tax_type":"vat"})", "tax_type is invalid"},
      {R"({"tax_rate":"-1"})", "tax_rate must be a non-negative number"},
      {R"({"tax_rates":[]})", "tax_rates must contain at least one rate"},
      {R"({"invoice_series":" "})", "invoice_series is required"},
      {R"({"gift_card_receipt_title":"bono"})", "gift_card_receipt_title is invalid"},
      {R"({"order_barcode_print_enabled":"yes"})", "order_barcode_print_enabled is invalid"},
      {R"({"catalog_languages":"es,fr"})", "catalog_languages is invalid"},
      {R"({"long_uncollected_days":"0"})", "long_uncollected_days must be a whole number of days from 1 to 3650"},
      {R"({"garment_note_presets":["a,b"]})", "garment_note_presets entries must not contain a comma or line break"},
      {R"({"ticket_number_cycle_months":"121"})",
       "ticket_number_cycle_months must be a whole number of months from 1 to 120, or blank"},
      // Two failing members: the first in body order decides, whatever the JSON order.
      {R"({"long_uncollected_days":"0","shop_name":" "})", "shop_name is required"},
      // Members that pass alone but break a cross-key rule.
      {R"({"shop_name":"Nuevo","tax_rates":["10.00"]})", "tax_rate must be included in tax_rates"},
      {R"({"tax_rate":"10"})", "tax_rate must be included in tax_rates"},
  };
  for (const auto& c : cases) expect_error(update_store(c.body), "INVALID_INPUT", c.message);
  // "B" is a well-formed series, but Norte was seeded with it, so this refusal has its own code
  // instead of INVALID_INPUT.
  expect_error(update_store(R"({"invoice_series":"B"})"), "FISCAL_INVOICE_SERIES_IN_USE",
               "another store of the tax ID uses this invoice series");
  EXPECT_EQ(dump("store_settings"), before);

  // Rates are brought to two decimals before the cross-key check. "10.0" and "10" both become
  // "10.00", so the rate is found in the list; sending both members together avoids the conflict
  // shown above.
  ASSERT_TRUE(update_store(R"({"tax_rates":["10","21"],"tax_rate":"10.0","shop_name":" Sol "})").ok());
  EXPECT_EQ(store("tax_rates"), R"(["10.00","21.00"])");
  EXPECT_EQ(store("tax_rate"), "10.00");
  EXPECT_EQ(store("shop_name"), "Sol");
}

TEST_F(ScopeSettingsTest, RegionLanguageJoinsTheCatalogLanguages) {
  // With region ES the language "es" is already listed, so an empty update leaves the list as it
  // was.
  ASSERT_TRUE(update_store("{}").ok());
  EXPECT_EQ(store("catalog_languages"), "es,cn");

  // The region is stored in upper case, and its language is appended at the end of the existing
  // list.
  ASSERT_TRUE(update_store(R"({"store_region":"it"})").ok());
  EXPECT_EQ(store("store_region"), "IT");
  EXPECT_EQ(store("catalog_languages"), "es,cn,it");

  // The sent list replaces the stored one, so "es" goes away. "it" returns because the stored
  // region is still IT.
  ASSERT_TRUE(update_store(R"({"catalog_languages":"cn"})").ok());
  EXPECT_EQ(store("catalog_languages"), "cn,it");

  // An empty body still adds the stored region's language.
  set_store("catalog_languages", "en", "Norte");
  set_store("store_region", "IT", "Norte");
  ASSERT_TRUE(update_store_settings(ctx, "Norte", {}).ok());
  EXPECT_EQ(store("catalog_languages", "Norte"), "en,it");
}

TEST_F(ScopeSettingsTest, InvoiceSeriesMustBeFreeInTheTenant) {
  // Norte holds "B" as its setting; an order of Norte carries "C-...".
  velmora::testing::exec_sql(
      shop.db,
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
      "total_amount, invoice_type, order_group_id) VALUES "
      "('B12345678', 'laundry', 'Norte', 't', 1, 'C-FS-0000001', 100, 100, 'simplified', 1), "
      "('B12345678', 'laundry', 'Norte', 't', 2, 'D-FS-00000012', 100, 100, 'simplified', 2), "
      "('B12345678', 'laundry', 'Centro', 't', 3, 'E-FS-0000001', 100, 100, 'simplified', 3)");
  // The first refusal comes from Norte's stored setting, the second from the prefix of an invoice
  // number on one of Norte's orders. A series therefore stays taken once invoices carry it, even
  // if no setting names it.
  expect_error(update_store(R"({"invoice_series":"B"})"), "FISCAL_INVOICE_SERIES_IN_USE",
               "another store of the tax ID uses this invoice series");
  expect_error(update_store(R"({"invoice_series":"C"})"), "FISCAL_INVOICE_SERIES_IN_USE",
               "another store of the tax ID uses this invoice series");
  // "D" passes because its number has eight digits where the others have seven, so it does not
  // count as a use of the series. Each accepted call also changes Centro's series, ending at "E".
  EXPECT_TRUE(update_store(R"({"invoice_series":"c"})").ok());  // exact comparison
  EXPECT_TRUE(update_store(R"({"invoice_series":"D"})").ok());  // number of another length
  EXPECT_TRUE(update_store(R"({"invoice_series":"E"})").ok());  // own orders
  EXPECT_EQ(store("invoice_series"), "E");

  // Repeating the stored series is not checked against other stores.
  set_store("invoice_series", "E", "Norte");
  // Both locations hold "E" at this point. The update passes because the sent series equals the
  // one Centro already has.
  EXPECT_TRUE(update_store(R"({"invoice_series":"E"})").ok());
}

TEST_F(ScopeSettingsTest, StoreFiscalRequirements) {
  // With the provider "none" a blank issuer name is accepted. The next step depends on that blank
  // name still being stored.
  EXPECT_TRUE(update_store(R"({"invoice_issuer_name":"  "})").ok());  // reporting off

  set_global("fiscal_provider", "verifactu");
  // The body does not mention the issuer name, yet it is refused: once a provider is in force, the
  // stored name is checked on this update too, and the shop name is not written.
  expect_error(update_store(R"({"shop_name":"Sol"})"), "FISCAL_ISSUER_NAME_REQUIRED",
               "store_settings.invoice_issuer_name is required for the fiscal method");
  EXPECT_NE(store("shop_name"), "Sol");
  // The name sent in the body satisfies the requirement in the same call. The series DFA_1 is
  // accepted under verifactu and becomes the stored value that the TicketBAI provider refuses
  // next.
  ASSERT_TRUE(update_store(R"({"invoice_issuer_name":" Sol SL ","invoice_series":"DFA_1"})").ok());
  EXPECT_EQ(store("invoice_issuer_name"), "Sol SL");

  set_global("fiscal_provider", "ticketbai_araba");
  expect_error(update_store(R"({"invoice_series":"DFA_1"})"), "FISCAL_TICKETBAI_SERIES_INVALID",
               "ticketbai invoice series is invalid: DFA_1");  // unchanged, still checked
  EXPECT_TRUE(update_store(R"({"shop_name":"Sol"})").ok());     // series not in the body
  EXPECT_TRUE(update_store(R"({"invoice_series":"T1"})").ok());

  // A store update cannot repair the provider, so a bad stored one is reported as broken state
  // even for an empty body. The global update reports the same text as INVALID_INPUT.
  set_global("fiscal_provider", "bogus");
  auto broken = update_store("{}");
  expect_error(broken, "RUNTIME_STATE_INVALID", "应用状态不可用，请重试");
  EXPECT_EQ(broken.error().detail, "fiscal provider is invalid");

  // A missing row is named as such, not read as an invalid text.
  struct Missing {
    const char* provider;
    const char* deleted;
  } missing[] = {{"verifactu", "fiscal_provider"}, {"verifactu", "fiscal_environment"}};
  // The setters at the top of each round put back the row that the previous round deleted, so just
  // one row is missing at a time.
  for (const auto& m : missing) {
    set_global("fiscal_provider", m.provider);
    set_global("fiscal_environment", "test");
    velmora::testing::exec_sql(shop.db, fmt::format("DELETE FROM global_settings WHERE key='{}'", m.deleted));
    auto absent = update_store("{}");
    expect_error(absent, "RUNTIME_STATE_INVALID", "应用状态不可用，请重试");
    EXPECT_EQ(absent.error().detail, fmt::format("global_settings.{} is required", m.deleted));
  }
}

TEST_F(ScopeSettingsTest, GlobalReadAnswersTheDefaults) {
  auto read = read_global_settings(ctx, {}, {}, kClock);
  ASSERT_TRUE(read.ok()) << app_error_display(read.error());
  const auto json = json::encode(*read).as_object();
  // The 13 members a page can send plus the five computed ones.
  EXPECT_EQ(json.size(), 18u);
  EXPECT_EQ(json.at("currency"), "EUR");
  EXPECT_EQ(json.at("fiscal_provider"), "none");
  EXPECT_EQ(json.at("fiscal_environment"), "test");
  // No expiry date has been stored yet, and that is answered as expired.
  EXPECT_EQ(json.at("fiscal_certificate_status"), "expired");
  EXPECT_EQ(json.at("fiscal_software_name").as_string(), fiscal::fiscal_software_name_text());

  // Exactly 30 days after the fixed clock, which still counts as expiring.
  set_global("fiscal_certificate_not_after", "2025-04-14T10:00:00+00:00");
  EXPECT_EQ(read_global_settings(ctx, {}, {}, kClock)->fiscal_certificate_status, fiscal::FiscalCertificateStatus::Expiring);
  set_global("fiscal_certificate_not_after", "soon");
  EXPECT_EQ(read_global_settings(ctx, {}, {}, kClock).error().detail, "fiscal certificate timestamp is invalid");
  // The bad timestamp is blanked first so that it cannot cause the next error. The provider is set
  // back to "none" below for the same reason, before the missing invitation code is read.
  set_global("fiscal_certificate_not_after", "");
  set_global("fiscal_provider", "VeriFactu");
  EXPECT_EQ(read_global_settings(ctx, {}, {}, kClock).error().detail, "VeriFactu is not a setting choice");
  velmora::testing::exec_sql(shop.db, "DELETE FROM global_settings WHERE key='invitation_code'");
  set_global("fiscal_provider", "none");
  EXPECT_EQ(read_global_settings(ctx, {}, {}, kClock).error().detail, "invitation_code is required");
}

TEST_F(ScopeSettingsTest, GlobalUpdateRefusesWithTheFirstFailingMember) {
  const std::string before = dump_global();
  // The empty holder equals the stored empty text and passes, so the thumbprint is the first
  // member refused. In the three-member case currency comes last in the JSON but first in the
  // record, so its message wins. " VeriFactu " is trimmed and matched without regard to case, and
  // fails only when the configuration is checked, as no certificate file is stored.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"currency":"USD"})", "currency is invalid"},
      {R"({"fiscal_provider":"sii"})", "fiscal_provider is invalid"},
      {R"({"fiscal_environment":"prod"})", "fiscal_environment is invalid"},
      {R"({"fiscal_certificate_holder":"X"})", "fiscal_certificate_holder is written only by the fiscal certificate import"},
      {R"({"fiscal_certificate_file_path":"/tmp/a.p12"})",
       "fiscal_certificate_file_path is written only by the fiscal certificate import"},
      {R"({"fiscal_certificate_not_after":"2030-01-01T00:00:00Z"})",
       "fiscal_certificate_not_after is written only by the fiscal certificate import"},
      // A certificate member is checked by its owner first, then against the stored value.
      {R"({"fiscal_certificate_not_before":"soon"})", "fiscal certificate timestamp is invalid"},
      {R"({"fiscal_certificate_holder":"","fiscal_certificate_thumbprint_sha1":"AB"})",
       "fiscal_certificate_thumbprint_sha1 is written only by the fiscal certificate import"},
      {R"({"ticketbai_bizkaia_epigrafe":"1","fiscal_environment":"x","currency":"GBP"})", "currency is invalid"},
      // Valid members, but the configuration they put in force fails.
      {R"({"fiscal_provider":" VeriFactu "})", "fiscal certificate file is missing"},
  };
  for (const auto& c : cases) {
    // A password is supplied for every case, so a missing one cannot explain any of these
    // refusals.
    expect_error(update_global_settings(ctx, std::string("clave"), {}, body_of<GlobalSettingsBody>(c.body)),
                 "INVALID_INPUT", c.message);
  }
  EXPECT_EQ(dump_global(), before);

  // Under the provider "none" no certificate is needed, so the empty password does not matter.
  // Values are normalised on the way in: "eur" becomes "EUR" and " Ane " loses its spaces.
  ASSERT_TRUE(update_global_settings(ctx, std::string(), {},
                                     body_of<GlobalSettingsBody>(R"({"currency":"eur","ticketbai_bizkaia_first_name":" Ane "})"))
                  .ok());
  EXPECT_EQ(global("currency"), "EUR");
  EXPECT_EQ(global("ticketbai_bizkaia_first_name"), "Ane");
}

TEST_F(ScopeSettingsTest, GlobalProviderStoredOutsideItsSet) {
  set_global("fiscal_provider", "bogus");
  set_global("fiscal_environment", "bogus");
  // An empty body still checks what is stored. Both rows are bad, and the provider is the one
  // reported.
  expect_error(update_global_settings(ctx, std::string(), {}, {}), "INVALID_INPUT",
               "global_settings.fiscal_provider is invalid");
  // Under "none" nothing else is looked at.
  EXPECT_TRUE(update_global_settings(ctx, std::string(), {},
                                     body_of<GlobalSettingsBody>(R"({"fiscal_provider":"none"})"))
                  .ok());
  velmora::testing::exec_sql(shop.db, "DELETE FROM global_settings WHERE key='fiscal_environment'");
  // With a real provider the environment is needed again. Its missing row is broken state, unlike
  // an invalid text.
  auto missing = update_global_settings(ctx, std::string(), {},
                                        body_of<GlobalSettingsBody>(R"({"fiscal_provider":"verifactu"})"));
  expect_error(missing, "RUNTIME_STATE_INVALID", "应用状态不可用，请重试");
  EXPECT_EQ(missing.error().detail, "global_settings.fiscal_environment is required");
}

class GlobalFiscalTest : public ScopeSettingsTest {
 protected:
  // Test name and process id make the directory unique, so tests running at the same time do not
  // share a certificate file. The fixture is constructed while its test is current, so the test
  // info is available here.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("velmora-global-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                               "-" + std::to_string(::getpid()));

  // Writes a certificate that opens with "clave", the default password of update below. The path
  // is stored with the direct setter because the update action refuses a new file path.
  void install_certificate(const std::string& tax_id_attribute, bool rsa = true) {
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "cert.p12").string();
    ASSERT_TRUE(
        fiscal::testing::write_test_pkcs12(path, {"Lavandería", "serialNumber", tax_id_attribute, rsa}, "clave"));
    set_global("fiscal_certificate_file_path", path);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Pass std::nullopt to stand for no password held.
  Result<void> update(std::string_view json, fiscal::HeldCertificatePassword password = std::string("clave")) {
    return update_global_settings(ctx, password, {}, body_of<GlobalSettingsBody>(json));
  }
};

TEST_F(GlobalFiscalTest, ProviderRulesInOrder) {
  install_certificate("VATES-B12345678");
  // The steps go from the outside in: password, opening the file, then the issuer names of the
  // locations. Each call gets past the point where the one before it failed.
  expect_error(update(R"({"fiscal_provider":"verifactu"})", std::nullopt), "INVALID_INPUT",
               "failed to read fiscal certificate password");
  auto wrong_password = update(R"({"fiscal_provider":"verifactu"})", std::string("otra"));
  ASSERT_FALSE(wrong_password.ok());
  EXPECT_EQ(wrong_password.error().code.code, "INVALID_INPUT");
  // Just the start of the message is pinned; what follows the colon is left open.
  EXPECT_TRUE(wrong_password.error().message.starts_with("failed to open certificate: "));
  expect_error(update(R"({"fiscal_provider":"verifactu"})"), "FISCAL_ISSUER_NAME_REQUIRED",
               "store_settings.invoice_issuer_name is required for the fiscal method");
  // None of the three refusals has changed the stored provider.
  EXPECT_EQ(global("fiscal_provider"), "none");

  // Both locations are active, so both need a name before the provider can be switched on.
  set_store("invoice_issuer_name", "Sol SL");
  set_store("invoice_issuer_name", "Norte SL", "Norte");
  ASSERT_TRUE(update(R"({"fiscal_provider":"verifactu","fiscal_environment":"production"})").ok());
  EXPECT_EQ(global("fiscal_provider"), "verifactu");
  // A location's issuer name blanked outside this action is found by the next update.
  velmora::testing::exec_sql(shop.db, "UPDATE store_locations SET is_active=0 WHERE location_name='Norte'");
  set_store("invoice_issuer_name", "", "Norte");
  EXPECT_TRUE(update("{}").ok());  // inactive locations are not checked

  // The environment is still "production" from the update above, and that is what brings up the
  // licence error. The next call sends "test" and so reaches the series check.
  expect_error(update(R"({"fiscal_provider":"ticketbai_gipuzkoa"})"), "FISCAL_TICKETBAI_LICENSE_UNAVAILABLE",
               "TicketBAI production license is not issued yet");
  set_store("invoice_series", "DFA_A");
  expect_error(update(R"({"fiscal_provider":"ticketbai_gipuzkoa","fiscal_environment":"test"})"),
               "FISCAL_TICKETBAI_SERIES_INVALID", "ticketbai invoice series is invalid: DFA_A");
  set_store("invoice_series", "A");
  EXPECT_TRUE(update(R"({"fiscal_provider":"ticketbai_gipuzkoa","fiscal_environment":"test"})").ok());
  // A legal entity in Bizkaia needs no personal data.
  EXPECT_TRUE(update(R"({"fiscal_provider":"ticketbai_bizkaia"})").ok());
}

// The settings page sends back the members it read: the certificate data
// repeats what the read showed, the stored values or, when the file in force
// opens, the file's own, is accepted and left as the import wrote it.
TEST_F(GlobalFiscalTest, PageSavesWhatItRead) {
  install_certificate("VATES-B12345678");
  set_global("fiscal_certificate_holder", "Lavandería Sol");
  set_global("fiscal_certificate_not_after", "2026-04-14T10:00:00+00:00");
  set_store("invoice_issuer_name", "Sol SL");
  set_store("invoice_issuer_name", "Norte SL", "Norte");
  // The read is done once without a password and once with it. The saves use the default password
  // in both rounds, so only the source of the sent certificate data differs.
  for (const fiscal::HeldCertificatePassword& password : {fiscal::HeldCertificatePassword{}, {"clave"}}) {
    SCOPED_TRACE(password ? "the file in force read" : "no password held");
    // The previous round ended with verifactu in production, so both rows are reset before
    // reading.
    set_global("fiscal_provider", "none");
    set_global("fiscal_environment", "test");
    auto read = read_global_settings(ctx, {}, password, kClock);
    ASSERT_TRUE(read.ok()) << app_error_display(read.error());
    // With the password the holder comes from the file, "Lavandería"; without it, from the stored
    // row, "Lavandería Sol". The second round therefore sends a holder that differs from the row
    // and must still be accepted.
    EXPECT_EQ(read->fiscal_certificate_holder, password ? "Lavandería" : "Lavandería Sol");
    auto sent = json::encode(*read).as_object();
    // These five members are not part of the body, and the decoder would refuse them. Removing
    // them leaves the 13 that can be sent.
    for (const char* computed : {"invitation_code", "fiscal_certificate_status", "fiscal_software_name",
                                 "fiscal_software_developer_name", "fiscal_software_developer_tax_id"}) {
      sent.erase(computed);
    }
    sent["fiscal_provider"] = "verifactu";
    sent["fiscal_environment"] = "production";
    const std::string certificate_before =
        shop.one("SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM "
                 "global_settings WHERE key LIKE 'fiscal_certificate_%' ORDER BY key)");
    auto saved = update(boost::json::serialize(sent));
    ASSERT_TRUE(saved.ok()) << app_error_display(saved.error());
    EXPECT_EQ(global("fiscal_provider"), "verifactu");
    EXPECT_EQ(global("fiscal_environment"), "production");
    EXPECT_EQ(shop.one("SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM "
                       "global_settings WHERE key LIKE 'fiscal_certificate_%' ORDER BY key)"),
              certificate_before);

    // "Otra" matches neither the stored row nor the file, so it counts as an attempt to change the
    // certificate data.
    sent["fiscal_certificate_holder"] = "Otra";
    expect_error(update(boost::json::serialize(sent)), "INVALID_INPUT",
                 "fiscal_certificate_holder is written only by the fiscal certificate import");
    // The wrong holder is removed first; it precedes the path in the record and would otherwise be
    // the one reported.
    sent.erase("fiscal_certificate_holder");
    sent["fiscal_certificate_file_path"] = "/etc/passwd";
    expect_error(update(boost::json::serialize(sent)), "INVALID_INPUT",
                 "fiscal_certificate_file_path is written only by the fiscal certificate import");
    EXPECT_NE(global("fiscal_certificate_file_path"), "/etc/passwd");
  }
}

// A location without the row is checked as holding the empty text.
TEST_F(GlobalFiscalTest, LocationWithoutTheRowHoldsTheEmptyText) {
  install_certificate("IDCES-B12345678");
  set_store("invoice_issuer_name", "Sol SL");
  // Removes Norte's rows altogether instead of blanking them. The first update then fails on the
  // name alone, as verifactu is asked for and Centro has its name.
  velmora::testing::exec_sql(shop.db, "DELETE FROM store_settings WHERE location_name='Norte' AND "
                                      "key IN ('invoice_issuer_name','invoice_series')");
  expect_error(update(R"({"fiscal_provider":"verifactu"})"), "FISCAL_ISSUER_NAME_REQUIRED",
               "store_settings.invoice_issuer_name is required for the fiscal method");
  set_store("invoice_issuer_name", "Norte SL", "Norte");
  // No series row: the empty series, which is valid.
  EXPECT_TRUE(update(R"({"fiscal_provider":"ticketbai_araba","fiscal_environment":"test"})").ok());
  EXPECT_EQ(global("fiscal_provider"), "ticketbai_araba");
}

TEST_F(GlobalFiscalTest, TicketbaiNeedsAnRsaCertificate) {
  // The second argument asks for a key that is not RSA. Names and series are made valid below, so
  // the key type is what remains to be refused.
  install_certificate("IDCES-B12345678", false);
  set_store("invoice_issuer_name", "Sol SL");
  set_store("invoice_issuer_name", "Norte SL", "Norte");
  set_store("invoice_series", "A");
  set_store("invoice_series", "N", "Norte");
  for (const auto* provider : {"ticketbai_araba", "ticketbai_bizkaia", "ticketbai_gipuzkoa"}) {
    // Doubled braces are how fmt writes a literal brace; the single pair takes the provider.
    expect_error(update(fmt::format(R"({{"fiscal_provider":"{}","fiscal_environment":"test"}})", provider)),
                 "INVALID_INPUT", "ticketbai requires an RSA certificate");
    EXPECT_EQ(global("fiscal_provider"), "none");
  }
  // The same certificate is accepted here, which shows that the key rule belongs to the TicketBAI
  // providers.
  EXPECT_TRUE(update(R"({"fiscal_provider":"verifactu"})").ok());  // Verifactu signs nothing
}

TEST_F(GlobalFiscalTest, OtherTenantsCertificateIsRefused) {
  // The certificate opens and both issuer names are set, but its tax id A87654321 is not the
  // tenant's B12345678.
  install_certificate("VATES-A87654321");
  set_store("invoice_issuer_name", "Sol SL");
  set_store("invoice_issuer_name", "Norte SL", "Norte");
  expect_error(update(R"({"fiscal_provider":"verifactu"})"), "INVALID_INPUT",
               "certificate tax id does not match tenant tax id");
}

class BizkaiaIndividualTest : public GlobalFiscalTest {
 protected:
  void SetUp() override {
    // The context has to be replaced before the base SetUp runs, because the defaults and
    // locations are seeded under the tenant it names.
    ctx = shop.context("X1234567L", "Centro", "term-1");
    GlobalFiscalTest::SetUp();
    set_store("invoice_issuer_name", "Ane Etxeberria");
    set_store("invoice_issuer_name", "Ane Etxeberria", "Norte");
    // The certificate carries the individual's tax id, so the tax id match passes and the tests
    // reach the rule on personal data.
    install_certificate("IDCES-X1234567L");
  }
};

TEST_F(BizkaiaIndividualTest, NeedsNameSurnameAndEpigraph) {
  const std::string refused = "Bizkaia individual taxpayer needs first name, first surname and IAE epigrafe";
  expect_error(update(R"({"fiscal_provider":"ticketbai_bizkaia"})"), "FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED", refused);
  // A blank epigrafe counts as missing, although both names are given.
  expect_error(update(R"({"fiscal_provider":"ticketbai_bizkaia","ticketbai_bizkaia_first_name":"Ane",)"
                      R"("ticketbai_bizkaia_surname1":"Etxeberria","ticketbai_bizkaia_epigrafe":" "})"),
               "FISCAL_BIZKAIA_INDIVIDUAL_REQUIRED", refused);
  // The personal data may arrive in the same body that selects the provider. The second surname
  // was never sent, stays empty and is not required.
  ASSERT_TRUE(update(R"({"fiscal_provider":"ticketbai_bizkaia","ticketbai_bizkaia_first_name":"Ane",)"
                     R"("ticketbai_bizkaia_surname1":"Etxeberria","ticketbai_bizkaia_epigrafe":"9602"})")
                  .ok());
  EXPECT_EQ(global("ticketbai_bizkaia_surname2"), "");
  // Araba asks for no personal data.
  set_global("ticketbai_bizkaia_epigrafe", "");
  EXPECT_TRUE(update(R"({"fiscal_provider":"ticketbai_araba"})").ok());
}

}  // namespace
}  // namespace velmora::settings
