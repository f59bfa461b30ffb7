// Remote commands and the startup snapshot on the shop fixture.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/host_agent/host_agent_commands.hpp"
#include "app/host_agent/host_agent_snapshots.hpp"
#include "app/startup/host_agent_start.hpp"
#include "app/state/open_channels.hpp"
#include "app/http/route_test_support.hpp"
#include "database/realtime_registry.hpp"
#include "database/row_json.hpp"

namespace velmora::app {
namespace {

using testing::ActionFixture;
namespace bj = boost::json;

class HostCommands : public ActionFixture {
 protected:
  Result<void> run(const std::string& command_json) {
    auto command = velmora::json::decode_text<HostCommandData>(command_json);
    EXPECT_TRUE(command.ok()) << command_json << ": " << (command.ok() ? "" : command.error());
    Result<void> out = new_app_error(errc::UNKNOWN_ERROR, "not run");
    const HostAgentHost host = host_agent_host(state);
    testing::run_coroutine([&]() -> net::awaitable<void> { out = co_await run_host_command(host, std::move(*command)); });
    return out;
  }
  std::string terminals_text() {
    auto conn = connection();
    auto rows = db::select_table_rows_json(conn, "terminals");
    std::string text;
    for (const auto& r : *rows) text += bj::serialize(r) + "\n";
    return text;
  }
};

std::string command(const std::string& table, const std::string& where, const std::string& patch) {
  return R"({"command_id":1,"table_name":")" + table + R"(","where_clauses":)" + where + R"(,"patch_values":)" + patch +
         "}";
}
std::string where_t2(const std::string& op = "eq", const std::string& value = R"("T2")") {
  return R"([{"column_name":"terminal_id","operator":")" + op + R"(","value":)" + value + "}]";
}
const std::string kRename = R"([{"column_name":"terminal_name","value":"Caja remota"}])";

TEST_F(HostCommands, RenameGoesThroughTheEngineAndReachesEveryTerminal) {
  // Operations are invalidated once they have read a table.
  ASSERT_EQ(act("terminals/list", testing::kAdmin, "{}").status, 200u);
  auto queue = std::make_shared<db::RealtimeQueue>();
  db::register_realtime_subscriber(*state->realtime_subscribers, "host",
                                   db::RealtimeSubscriber(testing::terminal("Centro", "T1"), queue));
  ASSERT_TRUE(run(command("terminals", where_t2(), R"([{"column_name":"terminal_name","value":"  Caja remota "}])")).ok());
  auto listed = act("terminals/list", testing::kAdmin, "{}");
  ASSERT_EQ(listed.status, 200u) << listed.text;
  EXPECT_NE(listed.text.find(R"("terminal_id":"T2","terminal_name":"Caja remota")"), std::string::npos) << listed.text;
  auto published = queue->try_receive();
  ASSERT_TRUE(published.has_value());
  EXPECT_NE(std::find(published->begin(), published->end(), "terminals/list"), published->end());

  // Conditions the ten operators build; a match of no row changes nothing.
  ASSERT_TRUE(run(command("terminals",
                          R"([{"column_name":"terminal_id","operator":"in","value":["T3","T9"]},)"
                          R"({"column_name":"terminal_name","operator":"like","value":"Caja%"},)"
                          R"({"column_name":"is_host","operator":"ne","value":true}])",
                          R"([{"column_name":"is_active","value":false}])"))
                  .ok());
  EXPECT_NE(terminals_text().find(R"("is_active":0,"is_host":0,"last_online_at":null,"location_name":"Norte")"),
            std::string::npos);
  const std::string before = terminals_text();
  ASSERT_TRUE(run(command("terminals", where_t2("is_null", "1"), kRename)).ok());
  EXPECT_EQ(terminals_text(), before);
}

TEST_F(HostCommands, DeactivationClosesTheTerminalsOpenChannelsOnly) {
  const std::string tax_id = testing::terminal("Centro", "T1").tax_id;
  std::map<std::string, std::vector<std::uint16_t>> asked;
  std::vector<std::unique_ptr<OpenChannelEntry>> open;
  for (const char* id : {"T2", "T3"}) {
    open.push_back(std::make_unique<OpenChannelEntry>(*state->open_channels, ChannelOwner{tax_id, id},
                                                      [&asked, id](std::uint16_t code) { asked[id].push_back(code); }));
  }
  struct Case {
    const char* name;
    std::string command;
    std::map<std::string, std::vector<std::uint16_t>> asked;
  } cases[] = {
      {"a rename keeps every channel", command("terminals", where_t2(), kRename), {}},
      {"activating keeps them too", command("terminals", where_t2(), R"([{"column_name":"is_active","value":true}])"), {}},
      {"deactivating T3 closes its channel with 1008",
       command("terminals", where_t2("eq", R"("T3")"), R"([{"column_name":"is_active","value":false}])"),
       {{"T3", {1008}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    ASSERT_TRUE(run(c.command).ok());
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(HostCommands, RefusalsChangeNothing) {
  struct Case {
    std::string command;
    std::string error;
  };
  const std::string host = R"([{"column_name":"is_host","operator":"eq","value":true}])";
  const std::string off = R"([{"column_name":"is_active","value":false}])";
  const Case cases[] = {
      {command("", where_t2(), kRename), "table_name is invalid"},
      {command("Terminals", where_t2(), kRename), "table_name is invalid"},
      {command("worker_credentials", where_t2(), kRename), "table_name is not allowed"},
      {command("no_such_table", where_t2(), kRename), "table_name is not allowed"},
      {command("terminals", where_t2(), "[]"), "patch_values cannot be empty"},
      {command("terminals", "[]", kRename), "where_clauses cannot be empty"},
      {command("terminals", where_t2(), R"([{"column_name":"api_key","value":"X"}])"), "patch column_name is not allowed"},
      {command("terminals", where_t2(), R"([{"column_name":"is_host","value":true}])"), "patch column_name is not allowed"},
      {command("terminals", where_t2(), R"([{"column_name":"Status","value":1}])"), "patch column_name is invalid"},
      {command("terminals", where_t2(" eq"), R"([{"column_name":"a-b","value":1}])"), "patch column_name is invalid"},
      {command("terminals", where_t2(), R"([{"column_name":"terminal_name","value":"   "}])"),
       "terminal update payload is invalid"},
      {command("terminals", where_t2(), R"([{"column_name":"terminal_name"}])"), "terminal update payload is invalid"},
      {command("terminals", where_t2(), R"([{"column_name":"terminal_name","value":7}])"),
       "terminal update payload is invalid"},
      {command("terminals", R"([{"column_name":"device_uuid","operator":"eq","value":"d"}])", kRename),
       "where column_name is not allowed"},
      {command("terminals", R"([{"column_name":"1st","operator":"EQ","value":"d"}])", kRename),
       "where column_name is invalid"},
      {command("terminals", where_t2("EQ"), kRename), "unsupported where operator"},
      {command("terminals", where_t2(" eq"), kRename), "unsupported where operator"},
      {command("terminals", where_t2("in", R"("T2")"), kRename), "in operator requires an array value"},
      {command("terminals", where_t2("in", "null"), kRename), "in operator requires an array value"},
      {command("terminals", where_t2("in", "[]"), kRename), "in operator requires a non-empty array"},
      {command("terminals", host, off), "host terminal cannot be deactivated"},
      {command("terminals", R"([{"column_name":"terminal_id","operator":"in","value":["T1","T3"]}])", off),
       "host terminal cannot be deactivated"},
  };
  const std::string before = terminals_text();
  for (const auto& c : cases) {
    auto out = run(c.command);
    ASSERT_FALSE(out.ok()) << c.command;
    EXPECT_EQ(app_error_display(out.error()), c.error) << c.command;
    EXPECT_EQ(terminals_text(), before) << c.command;
  }
}

TEST_F(HostCommands, SnapshotSharesOnlyWhatIsListed) {
  exec("INSERT INTO worker_credentials (worker_id, password_hash) VALUES (1, '$2b$10$abcdefghijklmnopqrstuv');");
  auto conn = connection();
  auto read = read_startup_snapshots(conn, {"worker_credentials", "terminals", "workers", "no_such_table",
                                            "store_locations", "schema_version", "terminals"});
  ASSERT_TRUE(read.ok()) << app_error_display(read.error());
  EXPECT_EQ(read->not_shared, (std::vector<std::string>{"worker_credentials", "no_such_table"}));
  std::vector<std::string> names;
  for (const auto& s : read->snapshots) names.push_back(s.table_name);
  EXPECT_EQ(names, (std::vector<std::string>{"terminals", "workers", "store_locations", "schema_version", "terminals",
                                             "schema_columns"}));
  const std::string text = write_control_plane_body(read->snapshots[0]) + write_control_plane_body(read->snapshots[1]);
  for (const char* secret : {"$2b$", "api_key", "device_uuid", "KEY-ONE", "account"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(bj::serialize(read->snapshots[1].rows.at(0)), R"({"full_name":"Ana","is_active":1,"role":"ADMIN","worker_id":1})");
  const auto& columns = read->snapshots.back().rows;
  ASSERT_FALSE(columns.empty());
  EXPECT_EQ(bj::serialize(columns.front()).find(R"({"column_name":)"), 0u);

  auto only = read_startup_snapshots(conn, {});
  ASSERT_TRUE(only.ok());
  ASSERT_EQ(only->snapshots.size(), 1u);
  for (const char* bad : {"Terminals", "orders;", "a-b", "1st", ""}) {
    auto refused = read_startup_snapshots(conn, {"terminals", bad});
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(app_error_display(refused.error()), "startup table name is invalid");
  }
}

TEST(HostIdentifiers, Rule) {
  for (const char* ok : {"a", "_x1", "open_orders", "t9"}) EXPECT_TRUE(check_identifier_charset(ok)) << ok;
  for (const char* no : {"", "Status", "1st", "a-b", "a.b", "a b", "é", "a;"}) {
    EXPECT_FALSE(check_identifier_charset(no)) << no;
  }
}

}  // namespace
}  // namespace velmora::app
