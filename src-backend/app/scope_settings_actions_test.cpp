/*
 * Drives the scope settings actions through the request pipeline against a seeded shop: first as
 * the admin, then as a plain worker on the same terminal. The single test is one sequence in which
 * later steps rely on the rows, the held password and the session left by earlier ones.
 */
#include "app/scope_settings_actions.hpp"

#include <gtest/gtest.h>

#include "app/pipeline_test_support.hpp"
#include "tables/shop_schema.hpp"
#include "preferences/setting_defaults.hpp"

namespace velmora::app {
namespace {

class ScopeSettingsActionsTest : public testing::ShopFixture {
 protected:
  // Seeds the global and location defaults and adds worker 5 in one transaction, opened by BEGIN
  // IMMEDIATE and closed by the COMMIT at the end of the insert. The requests use other
  // connections, so they see the seeds only once that commit has run.
  void SetUp() override {
    ShopFixture::SetUp();
    register_scope_settings_actions();
    auto conn = connection();
    ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE").ok());
    auto ctx = crud::open_crud_context(conn.raw(), crud::CrudScope{"B12345678", "laundry", "Centro", "T1"},
                                       crud::generated_shop_registry());
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(preferences::seed_global_setting_defaults(*ctx, "laundry").ok());
    ASSERT_TRUE(preferences::seed_location_setting_defaults(*ctx, "Centro", "Sol").ok());
    ASSERT_TRUE(conn.exec("INSERT INTO workers (worker_id, tax_id, store_type, account, full_name, role, is_active) "
                          "VALUES (5, 'B12345678', 'laundry', 'rosa', 'Rosa', 'WORKER', 1); COMMIT")
                    .ok());
  }

  // Same terminal and API key as the admin's session on T1; only the session token tells the
  // worker apart. It is accepted once sign_in has stored "tok-rosa".
  static testing::Headers worker() {
    return {{"X-Velmora-Client-Version", testing::kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "KEY-ONE"},
            {"X-Session-Token", "tok-rosa"}, write_id()};
  }
  // Each recorded write names a new operation.
  static std::pair<std::string, std::string> write_id() {
    static int n = 0;
    // Ten zeros plus a two-digit number fill the twelve digits of a UUID's last group: the first
    // id ends in 10, the next in 11. The counter is static and shared by the process, so the shape
    // holds for 90 ids, up to 99.
    return {"X-Operation-ID", "00000000-0000-4000-8000-0000000000" + std::to_string(10 + n++)};
  }
  static testing::Headers admin_write() { return signed_in({write_id()}); }
};

TEST_F(ScopeSettingsActionsTest, ReadsAndWritesThroughTheActions) {
  auto store = post("settings/store_read", signed_in());
  ASSERT_EQ(store.status, 200u) << store.text;
  EXPECT_EQ(store.json.at("data").as_object().size(), 22u);
  EXPECT_EQ(store.json.at("data").at("shop_name"), "Sol");
  auto global = post("settings/global_read", signed_in());
  ASSERT_EQ(global.status, 200u) << global.text;
  EXPECT_EQ(global.json.at("data").at("fiscal_certificate_status"), "expired");

  // The spaces around the name are there to show that the stored value is trimmed.
  auto updated = post("settings/store_update", admin_write(), R"({"shop_name":" Sol y Luna "})");
  ASSERT_EQ(updated.status, 200u) << updated.text;
  EXPECT_TRUE(updated.json.at("data").is_null());
  EXPECT_EQ(post("settings/store_read", signed_in()).json.at("data").at("shop_name"), "Sol y Luna");

  auto path = post("settings/global_update", admin_write(), R"({"fiscal_certificate_file_path":"/etc/passwd"})");
  EXPECT_EQ(path.status, 400u);
  EXPECT_EQ(path.message(), "fiscal_certificate_file_path is written only by the fiscal certificate import");
  // The certificate check reads the password the backend holds.
  const std::string verifactu = R"({"fiscal_provider":"verifactu"})";
  // The same update is sent three times, and each time one more precondition is met: no file path,
  // then a path without a password, then both with a file that cannot be read. The messages show
  // the order in which the checks are made.
  EXPECT_EQ(post("settings/global_update", admin_write(), verifactu).message(), "fiscal certificate file is missing");
  ASSERT_TRUE(connection()
                  .exec("UPDATE global_settings SET value='/nonexistent/cert.p12' "
                        "WHERE key='fiscal_certificate_file_path'")
                  .ok());
  EXPECT_EQ(post("settings/global_update", admin_write(), verifactu).message(),
            "fiscal certificate password is missing; re-import the certificate in settings");
  {
    // The handler takes this lock shared, so the writer takes it exclusively. The block ends
    // before the next post; holding the lock across it would leave the handler waiting for this
    // thread.
    std::unique_lock lock(state->fiscal_certificate_password_lock);
    state->fiscal_certificate_password = "clave";
  }
  auto fiscal = post("settings/global_update", admin_write(), verifactu);
  EXPECT_EQ(fiscal.code(), "INVALID_INPUT");
  EXPECT_TRUE(fiscal.message().starts_with("failed to read certificate file: ")) << fiscal.message();
  EXPECT_EQ(post("settings/store_update", admin_write(), R"({"ticket_number_restart_date":null})").message(),
            "请求内容无效");

  // One session per terminal: the worker's replaces the admin's.
  sign_in(testing::terminal("Centro", "T1"), 5, "tok-rosa", "KEY-ONE");
  auto refused = post("settings/store_update", worker(), R"({"shop_name":"Rosa"})");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.code(), "FORBIDDEN");
  // An empty object changes nothing, yet the worker is still refused: the role decides, not the
  // fields sent.
  EXPECT_EQ(post("settings/global_update", worker(), "{}").code(), "FORBIDDEN");
  EXPECT_EQ(post("settings/store_read", worker()).status, 200u);
}

}  // namespace
}  // namespace velmora::app
