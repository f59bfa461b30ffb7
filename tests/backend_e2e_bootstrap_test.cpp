// Database start-up through the bootstrap routes of the running backend.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_process.hpp"
#include "database/db_migration.hpp"
#include "database/db_test_support.hpp"

namespace velmora::testing {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr unsigned short kApiPort = 41888;

json::object data_of(const Response& response) {
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  auto value = json::parse(response.body());
  EXPECT_TRUE(value.at("error").is_null());
  return value.at("data").as_object();
}

json::object get_state(const Headers& headers = {}) {
  return data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state", headers));
}

json::object start(const Headers& headers = {}) {
  return data_of(http_request(kApiPort, http::verb::post, "/api/bootstrap/start", headers, "{\"ignored\":true}"));
}

// Polls the state until the runner has finished (bounded, no timing claims).
json::object wait_settled() {
  for (int i = 0; i < 3000; ++i) {
    auto state = get_state();
    if (state.at("phase") != "checking") return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "start-up never finished";
  return {};
}

db::Connection writer(const fs::path& data) {
  auto handle = db::open_writer_connection(data);
  if (!handle) throw std::runtime_error(handle.error());
  return std::move(handle->connection);
}

TEST(BackendBootstrap, EmptyFolderNeedsInitThenDatabaseReachesLogin) {
  RunningBackend backend;
  const fs::path data = backend.dir.path / "data";
  EXPECT_EQ(json::serialize(get_state()), R"({"migration_progress":null,"phase":"idle"})");
  EXPECT_EQ(json::serialize(start()), R"({"migration_progress":null,"phase":"needs_init"})");

  db::testing::make_versioned_database(data, 5);
  EXPECT_EQ(start().at("phase"), "checking");
  auto settled = wait_settled();
  EXPECT_EQ(json::serialize(settled),
            R"({"migration_progress":null,"phase":"login","runtime_config":{"api_key":"key-1","app_version":"0.1.0",)"
            R"("device_uuid":"dev-1","location_name":"Centro","store_type":"laundry","tax_id":"B11111111",)"
            R"("terminal_id":"T1","terminal_name":"Caja centro"}})");
  // A second start changes nothing.
  EXPECT_EQ(start().at("phase"), "login");
  // Callers through the public tunnel never see the host's API key.
  for (const auto& header : {"CF-Connecting-IP", "X-Forwarded-For", "Cf-Ray"}) {
    Headers tunnel{{header, "203.0.113.9"}};
    EXPECT_EQ(json::serialize(get_state(tunnel)), R"({"migration_progress":null,"phase":"login"})") << header;
    EXPECT_FALSE(start(tunnel).contains("runtime_config")) << header;
  }
  EXPECT_FALSE(fs::exists(data / db::BACKUP_FOLDER_NAME));
}

TEST(BackendBootstrap, OlderDatabaseMigratesWithOneBackup) {
  RunningBackend backend;
  const fs::path data = backend.dir.path / "data";
  db::testing::make_versioned_database(data, 2);
  start();
  auto settled = wait_settled();
  EXPECT_EQ(settled.at("phase"), "login") << json::serialize(settled);
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(data / db::BACKUP_FOLDER_NAME)) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("pos-v2-to-v5-", 0), 0u) << names[0];
  EXPECT_TRUE(db::is_backup_file_name(names[0]));
}

TEST(BackendBootstrap, FailuresCarryTheirReasonsAndAllowARetry) {
  RunningBackend backend;
  const fs::path data = backend.dir.path / "data";
  db::testing::make_versioned_database(data, 5);
  const fs::path key_source = data / db::KEY_SOURCE_FILE_NAME;
  auto good_key = db::read_db_crypto_source(data);
  ASSERT_TRUE(good_key.ok());

  struct Step {
    const char* name;
    std::function<void()> prepare;
    std::string reason;
    std::string message;
  };
  const std::vector<Step> steps = {
      {"wrong key",
       [&] { ASSERT_TRUE(db::write_db_crypto_source(data, {"B11111111", "ffffffffffffffffffffffffffffffff"}).ok()); },
       "DB_RUNTIME_UNAVAILABLE", std::string(db::FILE_DAMAGED_TEXT)},
      {"newer schema",
       [&] {
         ASSERT_TRUE(db::write_db_crypto_source(data, *good_key).ok());
         ASSERT_TRUE(writer(data).exec("UPDATE schema_version SET version = 6").ok());
       },
       "DB_NEWER_THAN_APP", "database schema version 6 is newer than supported target 5"},
      {"two active hosts",
       [&] {
         ASSERT_TRUE(writer(data).exec("UPDATE schema_version SET version = 5; UPDATE terminals SET is_host = 1").ok());
       },
       "RUNTIME_STATE_INVALID", "database must contain exactly one active host terminal"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.prepare();
    EXPECT_EQ(start().at("phase"), "checking");
    auto settled = wait_settled();
    EXPECT_EQ(settled.at("phase"), "failed");
    EXPECT_EQ(settled.at("reason_code"), step.reason.c_str());
    EXPECT_EQ(settled.at("message"), step.message.c_str());
    EXPECT_FALSE(settled.contains("runtime_config"));
  }
  ASSERT_TRUE(writer(data).exec("UPDATE terminals SET is_host = (terminal_id = 'T1')").ok());
  start();
  auto settled = wait_settled();
  EXPECT_EQ(settled.at("phase"), "login");
  EXPECT_FALSE(settled.contains("reason_code"));
  EXPECT_FALSE(settled.contains("message"));
  // An ERROR line for the wrong key, with SQLite's text.
  backend.process.close_stdin();
  EXPECT_EQ(backend.process.wait_exit(), 0);
  std::string out = backend.process.read_stdout();
  EXPECT_NE(out.find("database file damaged or not opening with its key source"), std::string::npos) << out;
  EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
}

TEST(BackendBootstrap, ShutdownCheckpointsTheDatabase) {
  RunningBackend backend;
  const fs::path data = backend.dir.path / "data";
  db::testing::make_versioned_database(data, 5);
  start();
  ASSERT_EQ(wait_settled().at("phase"), "login");
  backend.process.close_stdin();
  EXPECT_EQ(backend.process.wait_exit(), 0);
  std::error_code ec;
  auto wal = fs::file_size(data / "pos.db-wal", ec);
  EXPECT_TRUE(ec || wal == 0) << wal;
}

}  // namespace
}  // namespace velmora::testing
