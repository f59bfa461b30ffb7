/*
 * Exercises the initialisation in three stages: the body checks alone, the binding of a data
 * folder to a tax ID, and the full entry against a database opened in a temporary folder. The
 * bodies start from one valid body that a case then spoils or varies. The entry fixture runs the
 * steps in the order the entry depends on, so each of its tests begins with a complete input and a
 * database without a schema. Results are judged by counting rows and schema objects in SQL, not
 * only by the returned value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "database/db_connection.hpp"
#include "database/db_key_source.hpp"
#include "database/db_test_support.hpp"
#include "shop/worker_password.hpp"
#include "settings/settings_test_support.hpp"
#include "settings/shop_init.hpp"

namespace velmora::settings {
namespace {

using db::testing::TempDir;

// The four issuer fields and the region "ES" of the minimal body make up the five entries expected
// in the store settings patch. The shop name is not among them, as it travels in its own field.
InitBody valid_body() {
  InitBody body = testing::minimal_init_body();
  body.shop_name = "Lavandería Sol";
  body.invoice_issuer_name = "Sol SL";
  body.invoice_issuer_address = "Calle Mayor 1";
  body.invoice_issuer_postal_code = "28001";
  body.invoice_issuer_city = "Madrid";
  return body;
}

// Passes a cost of 4 in place of the default. Only bodies that pass the checks get as far as
// hashing.
Result<InitInput> prepare(const InitBody& body) { return prepare_init_input(body, 4); }

// Rows with a single fault pin a message; rows with two faults pin which check comes first. Moving
// a check in check_init_body can break the latter even when every message stays the same.
TEST(ShopInitBody, ChecksRunInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(InitBody&)> change;
    std::string code;
    // Empty when the exact text is not pinned; the loop then only requires that it is not the
    // blank field message.
    std::string message;
  };
  // The tax IDs of 8 and 10 characters sit on either side of the required 9 bytes. They get their
  // own message only because the rest of the body is valid, as that check runs last.
  const std::vector<Case> cases = {
      {"blank location wins over password mismatch",
       [](InitBody& b) { b.location_name = "  "; b.admin_password_confirm = "9999"; }, "INVALID_INPUT",
       "缺少 tax_id、store_type 或 location_name"},
      {"blank tax id", [](InitBody& b) { b.tax_id = " "; }, "INVALID_INPUT", "缺少 tax_id、store_type 或 location_name"},
      {"other store type", [](InitBody& b) { b.store_type = " Dry_Cleaning "; }, "INVALID_INPUT",
       "unsupported store_type: dry_cleaning; expected laundry"},
      {"confirmation with a trailing space", [](InitBody& b) { b.admin_password_confirm = "1234 "; }, "INVALID_INPUT",
       "两次输入的 admin_password 不一致"},
      {"blank admin account", [](InitBody& b) { b.admin_account = " \t"; }, "INVALID_INPUT", "admin_account 不能为空"},
      {"short password", [](InitBody& b) { b.admin_password = b.admin_password_confirm = "123"; }, "INVALID_INPUT",
       "密码须为至少 4 位数字（0-9）"},
      {"password with a letter", [](InitBody& b) { b.admin_password = b.admin_password_confirm = "12a4"; },
       "INVALID_INPUT", "密码须为至少 4 位数字（0-9）"},
      {"refused store setting wins over blank shop name",
       [](InitBody& b) { b.store_region = "FR"; b.shop_name = " "; }, "INVALID_INPUT", ""},
      {"blank shop name", [](InitBody& b) { b.shop_name = " "; }, "INVALID_INPUT", "初始化参数无效"},
      {"blank terminal name", [](InitBody& b) { b.terminal_name = ""; }, "INVALID_INPUT", "初始化参数无效"},
      {"blank device", [](InitBody& b) { b.device_uuid = "  "; }, "INVALID_INPUT", "初始化参数无效"},
      {"long location name", [](InitBody& b) { b.location_name = std::string(121, 'l'); }, "INVALID_INPUT",
       "location_name is too long"},
      {"long terminal name", [](InitBody& b) { b.terminal_name = std::string(121, 't'); }, "INVALID_INPUT",
       "terminal_name is too long"},
      {"long shop name", [](InitBody& b) { b.shop_name = std::string(50'000, 's'); }, "INVALID_INPUT",
       "shop_name is too long"},
      {"shop name with a line feed", [](InitBody& b) { b.shop_name = "Sol\nSL"; }, "INVALID_INPUT",
       "shop_name contains a control character"},
      {"long admin account", [](InitBody& b) { b.admin_account = std::string(65, 'a'); }, "INVALID_INPUT",
       "admin_account is too long"},
      {"long device id", [](InitBody& b) { b.device_uuid = std::string(129, 'd'); }, "INVALID_INPUT",
       "device_uuid is too long"},
      {"tax id of 8 characters", [](InitBody& b) { b.tax_id = "B1234567"; }, "INVALID_INPUT",
       "tax_id 无效，无法生成 API Key"},
      {"tax id of 10 characters", [](InitBody& b) { b.tax_id = "B123456789"; }, "INVALID_INPUT",
       "tax_id 无效，无法生成 API Key"},
      {"tax id of 5,000 characters", [](InitBody& b) { b.tax_id = std::string(5000, 'B'); }, "INVALID_INPUT",
       "tax_id 无效，无法生成 API Key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new body for each case, so that no change leaks into the next one.
    InitBody body = valid_body();
    c.change(body);
    auto result = prepare(body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    } else {
      // Used by the "FR" case: the blank shop name would give this text, so any other message
      // shows that the store settings were checked earlier.
      EXPECT_NE(result.error().message, "初始化参数无效");
    }
  }
}

// Covers what a passing body turns into: trimmed names, case folded tax ID and store type, a key
// and a hash.
TEST(ShopInitBody, NormalisesAndHashes) {
  InitBody body = valid_body();
  body.tax_id = " b12345678";
  body.store_type = " Laundry ";
  body.location_name = " Centro ";
  body.admin_account = " admin ";
  body.admin_password = body.admin_password_confirm = "0000";
  auto in = prepare(body);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in->tax_id, "B12345678");
  EXPECT_EQ(in->store_type, "laundry");
  EXPECT_EQ(in->location_name, "Centro");
  EXPECT_EQ(in->admin_account, "admin");
  // The body carries no invitation code here, which has to give an empty string and not an error.
  EXPECT_EQ(in->invitation_code, "");
  // Nine bytes of tax ID plus the underscore make the ten characters compared.
  EXPECT_EQ(in->api_key.substr(0, 10), "B12345678_");
  // The plain password must not appear inside the hash, while the next check shows that the hash
  // still verifies it.
  EXPECT_EQ(in->password_hash.find("0000"), std::string::npos);
  EXPECT_TRUE(*verify_worker_password("0000", in->password_hash));
  EXPECT_EQ(in->store_settings_patch.size(), 5u);
  EXPECT_EQ(in->store_settings_patch.at("store_region"), "ES");
  // The same body with a padded code: "  INV-7 " has to come out as "INV-7".
  body.invitation_code.value = "  INV-7 ";
  EXPECT_EQ(prepare(body)->invitation_code, "INV-7");
}

TEST(ShopInitFolder, BindsTheFolderToOneTaxId) {
  TempDir dir;
  // Neither level exists yet, so the call has to create both directories.
  const auto data = dir.path / "a" / "b";
  auto first = prepare_user_data_folder(data, "B12345678");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 32u);
  // The second call must find the stored key source and answer its id, not make a new one.
  EXPECT_EQ(*prepare_user_data_folder(data, "B12345678"), *first);
  auto other = prepare_user_data_folder(data, "A87654321");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code.code, "INVALID_INPUT");
  EXPECT_EQ(other.error().message, "数据库密钥源与当前 tax_id 不一致");
  // A regular file stands where a parent directory is needed, so creating the directories fails
  // whatever the permissions are.
  std::ofstream(dir.path / "file") << "x";
  auto blocked = prepare_user_data_folder(dir.path / "file" / "data", "B12345678");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  // rfind with position 0 is a prefix test. The rest of the detail is the system's own message,
  // which differs between platforms.
  EXPECT_EQ(blocked.error().detail->rfind("failed to prepare user data directory: ", 0), 0u);
}

class ShopInitEntryTest : public ::testing::Test {
 protected:
  // Declared before the connection, so it is destroyed after it: members go in reverse order, and
  // the database must not outlive its folder.
  TempDir dir;
  db::Connection conn;
  InitInput input;

  // The folder step needs the normalised tax ID from the prepared input, and the input needs the
  // terminal id from the folder. A failed assertion here keeps the test body from running.
  void SetUp() override {
    auto prepared = prepare(valid_body());
    ASSERT_TRUE(prepared.ok());
    input = std::move(*prepared);
    auto terminal_id = prepare_user_data_folder(dir.path, input.tax_id);
    ASSERT_TRUE(terminal_id.ok());
    input.terminal_id = *terminal_id;
    input.app_version = "2.0.1";
    auto handle = db::open_writer_connection(dir.path);
    ASSERT_TRUE(handle.ok()) << handle.error();
    conn = std::move(handle->connection);
  }

  // Dereferences the result unchecked, so the SQL has to be valid and yield an integer.
  std::int64_t count(const std::string& sql) { return *db::query_int(conn, sql); }
  // Leaves out SQLite's internal objects, such as automatic indexes, so that an empty database
  // counts 0.
  std::int64_t schema_objects() {
    return count("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  }
};

// Follows one input through the tables it should reach, then repeats the entry to show that the
// refusal changes nothing.
TEST_F(ShopInitEntryTest, SeedsOneShopAndRefusesASecondOne) {
  auto data = testing::initialise_shop_entry(conn, input);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(data->terminal_id, input.terminal_id);
  EXPECT_EQ(data->api_key, input.api_key);
  EXPECT_EQ(data->app_version, "2.0.1");
  EXPECT_EQ(data->language, preferences::UiLanguage::Es);

  EXPECT_EQ(count("SELECT count(*) FROM schema_version WHERE id = 1 AND version = 5"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM store_locations WHERE location_name = 'Centro' AND is_active = 1 "
                  "AND tax_id = 'B12345678' AND store_type = 'laundry'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM terminals WHERE is_host = 1 AND is_active = 1 AND device_uuid = 'device-1' "
                  "AND terminal_id = '" + input.terminal_id + "' AND api_key = '" + input.api_key + "'"), 1);
  // The join on worker_id shows that the hash belongs to this administrator, not merely that both
  // rows exist.
  EXPECT_EQ(count("SELECT count(*) FROM workers w JOIN worker_credentials c USING (worker_id) WHERE "
                  "w.account = 'admin' AND w.full_name = 'Administrator' AND w.role = 'ADMIN' AND w.is_active = 1 "
                  "AND c.password_hash = '" + input.password_hash + "'"), 1);
  // The name equals the terminal name of the body, but seed_shop passes only the location name to
  // the step that creates the register.
  EXPECT_EQ(count("SELECT count(*) FROM cash_registers WHERE name = 'Caja 1' AND location_name = 'Centro'"), 1);
  // These values reach the table by different ways: the series is picked during seeding, the shop
  // name has its own field, and the others come from the patch.
  const std::vector<std::pair<std::string, std::string>> store = {
      {"invoice_series", "A"}, {"shop_name", "Lavandería Sol"}, {"store_region", "ES"},
      {"invoice_issuer_city", "Madrid"}, {"invoice_issuer_postal_code", "28001"}};
  for (const auto& [key, value] : store) {
    EXPECT_EQ(count("SELECT count(*) FROM store_settings WHERE location_name = 'Centro' AND key = '" + key +
                    "' AND value = '" + value + "'"), 1) << key;
  }
  EXPECT_EQ(count("SELECT count(*) FROM global_settings WHERE key = 'invitation_code' AND value = ''"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM terminal_settings WHERE key = 'language' AND value = 'es'"), 1);
  EXPECT_GT(count("SELECT count(*) FROM role_navigation_visibility WHERE role = 'WORKER'"), 0);

  // Taken before the second attempt, to be compared with the count after it.
  const auto objects = schema_objects();
  auto early = refuse_when_initialised(conn);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().code.code, "ALREADY_INITIALIZED");
  auto again = testing::initialise_shop_entry(conn, input);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code.code, "ALREADY_INITIALIZED");
  EXPECT_EQ(again.error().message, "系统已初始化");
  EXPECT_EQ(schema_objects(), objects);
  EXPECT_EQ(count("SELECT count(*) FROM terminals"), 1);
}

TEST_F(ShopInitEntryTest, AFreshDatabasePassesTheEarlyCheck) { EXPECT_TRUE(refuse_when_initialised(conn).ok()); }

// Changes the patch after validation, so it tests only how the seeding applies the region.
TEST_F(ShopInitEntryTest, ItalianRegionAddsItsCatalogLanguage) {
  input.store_settings_patch["store_region"] = "IT";
  ASSERT_TRUE(testing::initialise_shop_entry(conn, input).ok());
  // The commas around the value let the pattern match a whole entry, also at either end: "es,it"
  // is searched as ",es,it,".
  EXPECT_EQ(count("SELECT count(*) FROM store_settings WHERE key = 'catalog_languages' AND "
                  "(',' || value || ',') LIKE '%,it,%'"), 1);
}

// The view is no table of the shop, yet it blocks the entry. The final count of 1 shows that
// nothing was created beside it.
TEST_F(ShopInitEntryTest, AViewAloneCountsAsInitialised) {
  ASSERT_TRUE(conn.exec("CREATE VIEW v AS SELECT 1 AS x;").ok());
  auto refused = testing::initialise_shop_entry(conn, input);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "ALREADY_INITIALIZED");
  EXPECT_EQ(schema_objects(), 1);
}

TEST_F(ShopInitEntryTest, FailedSeedingLeavesNoSchemaAndCanBeRetried) {
  InitInput broken = input;
  // The unknown key bypasses check_init_body and fails only in apply_init_store_settings, after
  // the schema and the location, terminal and worker rows are written. The count of 0 below
  // therefore proves that the whole transaction was undone.
  broken.store_settings_patch["no_such_key"] = "x";
  auto failed = testing::initialise_shop_entry(conn, broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_EQ(failed.error().message, "应用状态不可用，请重试");
  EXPECT_EQ(failed.error().detail, "unsupported store setting: no_such_key");
  EXPECT_EQ(schema_objects(), 0);
  // Uses the same connection and the unspoiled input, so a leftover object or a transaction still
  // open would make it fail.
  auto retried = testing::initialise_shop_entry(conn, input);
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ(retried->terminal_id, input.terminal_id);
}

}  // namespace
}  // namespace velmora::settings
