/*
 * Sets up a real shop in a temporary folder and checks what the bootstrap configuration read
 * answers for the shop's own API key and for the refusals. The reads go through read_config in a
 * Read transaction, on the same connection the refusal cases use to change the database. Those
 * changes are never undone, so the order of the cases matters.
 */
#include "app/routes/bootstrap_config_route.hpp"

#include <gtest/gtest.h>

#include "database/db_connection.hpp"
#include "database/entry_transaction.hpp"
#include "database/db_test_support.hpp"
#include "settings/settings_test_support.hpp"
#include "settings/shop_init.hpp"

namespace velmora::app {
namespace {

// A shop initialised through the real entry in a temporary folder.
struct InitialisedShop {
  // Declared before conn, so it is destroyed after it: members go in reverse order, and the
  // connection is gone before its folder object.
  db::testing::TempDir dir;
  db::Connection conn;
  settings::InitInput input;

  InitialisedShop() {
    input = *settings::prepare_init_input(settings::testing::minimal_init_body(), 4);
    input.terminal_id = *settings::prepare_user_data_folder(dir.path, input.tax_id);
    input.app_version = "3.0.0";
    conn = std::move(db::open_writer_connection(dir.path)->connection);
    auto done = settings::testing::initialise_shop_entry(conn, input);
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // set-up throws, which GoogleTest reports as a failure of the test.
    if (!done) throw std::runtime_error("initialisation failed: " + app_error_display(done.error()));
  }
};

// The configuration work inside its read transaction, as the route runs it.
Result<settings::TerminalBootstrapConfig> read_config(InitialisedShop& shop, const std::string& key) {
  return db::run_entry_transaction(shop.conn, db::OperationKind::Read, [&](db::Connection& c) {
    return read_terminal_bootstrap_config(c, key, "1.6.125");
  });
}

TEST(BootstrapConfigEntry, AnswersTheTerminalOfTheKeyOrItsRefusal) {
  InitialisedShop shop;
  auto config = read_config(shop, shop.input.api_key);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->terminal_id, shop.input.terminal_id);
  EXPECT_EQ(config->terminal_name, "Caja 1");
  EXPECT_EQ(config->device_uuid, std::optional<std::string>("device-1"));
  EXPECT_EQ(config->language, preferences::UiLanguage::Es);
  // The version handed to the read comes back, not the 3.0.0 the shop was initialised with.
  EXPECT_EQ(config->app_version, "1.6.125");

  struct Case {
    const char* change;
    std::string key;
    std::string code;
    std::string detail;
  };
  // Each change stays in place for the cases after it. The last case still has no language row,
  // yet expects TERMINAL_INACTIVE, so the inactive terminal is refused ahead of the missing
  // setting.
  const std::vector<Case> cases = {
      {"", "B12345678_UNKNOWN", "API_KEY_INVALID", "API Key 不存在或已失效"},
      {"UPDATE terminal_settings SET value = 'ES' WHERE key = 'language'", shop.input.api_key, "RUNTIME_STATE_INVALID",
       "terminal_settings.language is invalid"},
      {"DELETE FROM terminal_settings WHERE key = 'language'", shop.input.api_key, "RUNTIME_STATE_INVALID",
       "terminal_settings.language is required"},
      {"UPDATE terminals SET is_active = 0", shop.input.api_key, "TERMINAL_INACTIVE", "终端已停用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(shop.conn.exec(c.change).ok());
    auto refused = read_config(shop, c.key);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code.code, c.code);
    EXPECT_EQ(app_error_display(refused.error()), c.detail);
  }
}

}  // namespace
}  // namespace velmora::app
