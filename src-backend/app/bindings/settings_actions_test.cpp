/*
 * Runs settings, location and terminal actions through the shared action fixture against a seeded
 * shop. One test follows reads, writes and the fiscal certificate checks in sequence, each step
 * building on the state left by the one before. The other runs a table of role refusals between
 * two database snapshots, then a table of calls that must succeed or conflict.
 */
#include "app/bindings/settings_actions.hpp"

#include <gtest/gtest.h>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

class SettingsActionsTest : public testing::ActionFixture {
 protected:
  // The base fixture has to be set up first, since seeding needs the shop it prepares.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
  // Every settings row and terminal, for "nothing was written".
  std::string snapshot() {
    auto conn = connection();
    auto text = [&](const char* sql) {
      auto st = db::Statement::prepare(conn, sql);
      // group_concat over an empty table still gives one row, but its value is NULL; that is read
      // as an empty string.
      return st && *st->step() && !st->column_is_null(0) ? st->column_text(0) : std::string();
    };
    // The settings subqueries sort by key, so equal contents give equal text. Location names are
    // part of the text too, which lets the refused location writes be checked along with the rest.
    return text("SELECT group_concat(key || '=' || value, '|') FROM (SELECT * FROM store_settings ORDER BY key)") +
           text("SELECT group_concat(key || '=' || value, '|') FROM (SELECT * FROM global_settings ORDER BY key)") +
           text("SELECT group_concat(key || '=' || value, '|') FROM (SELECT * FROM terminal_settings ORDER BY key)") +
           text("SELECT group_concat(terminal_id || terminal_name, '|') FROM terminals") +
           text("SELECT group_concat(location_name, '|') FROM store_locations");
  }
};

// The order of the steps matters: each certificate refusal is reached only after the cause of the
// previous one has been removed.
TEST_F(SettingsActionsTest, ReadsAndWritesThroughTheActions) {
  auto store = act("settings/store_read", kAdmin);
  ASSERT_EQ(store.status, 200u) << store.text;
  // The size pins the full set of store settings, so adding or removing a field means changing
  // this number.
  EXPECT_EQ(store.json.at("data").as_object().size(), 22u);
  EXPECT_EQ(store.json.at("data").at("shop_name"), "Sol");
  auto global = act("settings/global_read", kAdmin);
  ASSERT_EQ(global.status, 200u) << global.text;
  EXPECT_EQ(global.json.at("data").at("fiscal_certificate_status"), "expired");

  // The name is sent with blanks around it. The update answers with null data, so the trimmed
  // value can only be seen by reading the store settings again.
  auto updated = act("settings/store_update", kAdmin, R"({"shop_name":" Sol y Luna "})");
  ASSERT_EQ(updated.status, 200u) << updated.text;
  EXPECT_TRUE(updated.json.at("data").is_null());
  EXPECT_EQ(act("settings/store_read", kAdmin).json.at("data").at("shop_name"), "Sol y Luna");

  // The path is refused as an input field, whatever its value. Nothing is stored, which is why the
  // next certificate check still reports a missing file.
  auto path = act("settings/global_update", kAdmin, R"({"fiscal_certificate_file_path":"/etc/passwd"})");
  EXPECT_EQ(path.status, 400u);
  EXPECT_EQ(path.message(), "fiscal_certificate_file_path is written only by the fiscal certificate import");
  // The certificate check reads the password the backend holds.
  const std::string verifactu = R"({"fiscal_provider":"verifactu"})";
  EXPECT_EQ(act("settings/global_update", kAdmin, verifactu).message(), "fiscal certificate file is missing");
  // The path is set by SQL because the action refuses to write it. With a path present, the check
  // moves on to the password, so the path is tested before the password.
  exec("UPDATE global_settings SET value='/nonexistent/cert.p12' WHERE key='fiscal_certificate_file_path'");
  EXPECT_EQ(act("settings/global_update", kAdmin, verifactu).message(),
            "fiscal certificate password is missing; re-import the certificate in settings");
  {
    // The block releases the lock before the next act(), whose context is built from the password
    // held in this state.
    std::unique_lock lock(state->fiscal_certificate_password_lock);
    state->fiscal_certificate_password = "clave";
  }
  // With path and password both present, the file itself is opened, and it does not exist. Only
  // the start of the message is compared, leaving the reason that follows it open.
  auto fiscal = act("settings/global_update", kAdmin, verifactu);
  EXPECT_EQ(fiscal.code(), "INVALID_INPUT");
  EXPECT_TRUE(fiscal.message().starts_with("failed to read certificate file: ")) << fiscal.message();
  // An explicit null is refused with the general text for a body that does not decode, not with a
  // message about the field.
  EXPECT_EQ(act("settings/store_update", kAdmin, R"({"ticket_number_restart_date":null})").message(), "请求内容无效");
  EXPECT_EQ(act("settings/store_read", kWorker).status, 200u);
}

// The settings page guards settings writes and the signing key; the
// administration page guards locations and terminals. No role but ADMIN is
// ever shown those pages, and the check comes before the body is read.
TEST_F(SettingsActionsTest, RoleRefusalsComeFromTheActionTable) {
  const std::string settings = "this action needs a role allowed on the settings page";
  const std::string administration = "this action needs a role allowed on the administration page";
  // Taken before the refusals and compared after them, so a handler that wrote something and still
  // answered 403 would be caught.
  const std::string before = snapshot();
  // Each row gives a label, action, caller, body, status, error code and message. Several bodies
  // are "{}" or not JSON at all; they must still get the 403 of the role check and not a 400 for
  // the body.
  const ActionCase refusals[] = {
      {"card terminal read", "settings/card_terminal_read", kManager, "{}", 403, "FORBIDDEN", settings},
      {"card terminal read", "settings/card_terminal_read", kWorker, "{}", 403, "FORBIDDEN", settings},
      {"signing key", "settings/card_terminal_signing_key_update", kManager, R"({"signing_key":"k"})", 403,
       "FORBIDDEN", settings},
      {"terminal update", "settings/terminal_update", kWorker, R"({"ui_theme":"yellow"})", 403, "FORBIDDEN",
       settings},
      {"terminal copy", "settings/terminal_copy", kManager, R"({"source_terminal_id":"T2"})", 403, "FORBIDDEN",
       settings},
      {"store update", "settings/store_update", kManager, R"({"shop_name":"Rosa"})", 403, "FORBIDDEN", settings},
      {"store update, broken body", "settings/store_update", kWorker, "not json", 403, "FORBIDDEN", settings},
      {"global update", "settings/global_update", kWorker, "{}", 403, "FORBIDDEN", settings},
      {"location create", "locations/create", kManager, R"({"location_name":"Sur"})", 403, "FORBIDDEN",
       administration},
      {"location update", "locations/update", kWorker, "{}", 403, "FORBIDDEN", administration},
      {"terminal create", "terminals/create", kManager, "{}", 403, "FORBIDDEN", administration},
      {"terminal rename", "terminals/update", kManager, "{}", 403, "FORBIDDEN", administration},
      {"terminal unbind", "terminals/unbind", kWorker, "{}", 403, "FORBIDDEN", administration},
      {"terminal delete", "terminals/delete", kWorker, "{}", 403, "FORBIDDEN", administration},
  };
  expect_action_cases(refusals);
  EXPECT_EQ(snapshot(), before);

  // An empty code and message stand for success, and the optional last part pairs a path in the
  // answer with its expected JSON text, quotes included. The rows build on each other: " Sur " is
  // stored as "Sur", so sending "Sur" again conflicts with 409. The first of them succeeds only
  // because the manager's refused create of "Sur" above left no row.
  const ActionCase allowed[] = {
      {"anyone reads the terminal list", "terminals/list", kWorker, "{}", 200, "", ""},
      {"anyone reads the print targets", "settings/print_targets", kManager, "{}", 200, "", ""},
      {"anyone reads the terminal settings", "settings/terminal_read", kWorker, "{}", 200, "", "",
       {{"data.ui_theme", R"("white")"}}},
      {"admin reads the card terminal", "settings/card_terminal_read", kAdmin, "{}", 200, "", "",
       {{"data.signing_key", R"("")"}}},
      {"admin creates a location", "locations/create", kAdmin, R"({"location_name":" Sur "})", 200, "", "",
       {{"data.location_name", R"("Sur")"}}},
      {"the same location again", "locations/create", kAdmin, R"({"location_name":"Sur"})", 409, "ALREADY_EXISTS",
       "location already exists"},
  };
  expect_action_cases(allowed);
}

}  // namespace
}  // namespace velmora::app
