/*
 * Runs the start-up transaction against a real temporary database holding one shop with a single
 * host terminal, and counts the settings rows it leaves behind. The fixture builds the schema, the
 * shop rows and the application state afresh for each test; the tests then call
 * run_startup_transaction on the fixture's own connection. Two starts must fill the three settings
 * tables, and one must fail without leaving a row in them.
 */
#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/state/startup_runner.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"

namespace velmora::app {
namespace {

// The terminal repeats the tax_id, store_type and location_name of the location inserted before
// it. T1 is the only terminal and has is_host set.
constexpr const char* kShopSql = R"sql(
INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678', 'laundry', 'Centro');
INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host, is_active)
  VALUES ('B12345678', 'laundry', 'Centro', 'T1', 'Caja 1', 'KEY-ONE', 1, 1);
)sql";

struct StartupSettingsRepair : ::testing::Test {
  db::testing::TempDir dir;
  db::Connection conn;
  std::shared_ptr<AppState> state;

  void SetUp() override {
    // The key source names the same tax id and terminal as the rows of kShopSql, and is in the
    // folder before the first connection opens.
    ASSERT_TRUE(db::write_db_crypto_source(dir.path, db::DbCryptoSource{"B12345678", "T1"}).ok());
    auto handle = db::open_writer_connection(dir.path);
    ASSERT_TRUE(handle.ok()) << handle.error();
    conn = std::move(handle->connection);
    ASSERT_TRUE(db::create_schema(conn).ok());
    ASSERT_TRUE(conn.exec(kShopSql).ok());
    state = build_app_state("hmac", "", dir.path, "/bin/true", "https://cp.invalid", "1.0.0");
  }
  std::int64_t rows(const std::string& table) { return *db::query_int(conn, "SELECT COUNT(*) FROM " + table); }
};

TEST_F(StartupSettingsRepair, StartUpCompletesTheSettings) {
  ASSERT_TRUE(run_startup_transaction(*state, conn).ok());
  EXPECT_EQ(rows("store_settings"), 22);
  EXPECT_EQ(rows("global_settings"), 15);
  EXPECT_EQ(rows("terminal_settings"), 48);
}

// The extra member here is "paper"; the connection type "system" is accepted and the terminal
// still gets its 48 settings.
TEST_F(StartupSettingsRepair, PrinterConnectionWithAnExtraMemberDoesNotStopTheStart) {
  ASSERT_TRUE(conn.exec("INSERT INTO printers VALUES ('P1', 'B12345678', 'laundry', 'Centro', 'Tickets', 'T1', "
                        "'{\"printer_connection_type\":\"system\",\"printer_name\":\"POS\",\"paper\":\"80mm\"}');")
                  .ok());
  auto started = run_startup_transaction(*state, conn);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(rows("terminal_settings"), 48);
}

TEST_F(StartupSettingsRepair, RepairFailureStopsTheStartAndWritesNothing) {
  ASSERT_TRUE(conn.exec("INSERT INTO printers VALUES ('P1', 'B12345678', 'laundry', 'Centro', 'Tickets', 'T1', "
                        "'{\"printer_connection_type\":\"usb\"}');")
                  .ok());
  auto started = run_startup_transaction(*state, conn);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("usb"), std::string::npos) << started.error();
  // Counts cannot be negative, so a sum of 0 proves that each of the three tables is empty.
  EXPECT_EQ(rows("store_settings") + rows("global_settings") + rows("terminal_settings"), 0);
}

}  // namespace
}  // namespace velmora::app
