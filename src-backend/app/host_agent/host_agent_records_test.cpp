// Control-plane bodies as written and replies as read.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "app/host_agent/host_agent_client.hpp"
#include "app/host_agent/host_agent_records.hpp"

namespace velmora::app {
namespace {

HostSyncRequest sync_body(std::string token, std::string version) {
  HostSyncRequest body;
  body.host_auth_token = std::move(token);
  body.client_version = std::move(version);
  return body;
}

TEST(ControlPlaneBodies, MembersInDeclarationOrderRowsSorted) {
  EXPECT_EQ(write_control_plane_body(HostLeaseRequest{"K1", "laundry", "Centro", "T1"}),
            R"({"api_key":"K1","store_type":"laundry","location_name":"Centro","terminal_id":"T1","local_origin_port":41888})");
  EXPECT_EQ(write_control_plane_body(HostHeartbeatRequest{"T1", "tok"}), R"({"terminal_id":"T1","host_auth_token":"tok"})");
  EXPECT_EQ(write_control_plane_body(sync_body("tok", "1.2.3")),
            R"({"host_auth_token":"tok","client_version":"1.2.3","schema_version":5,"terminals":[],"startup_snapshots":[]})");

  HostSyncRequest sync = sync_body("tok", "1.2.3");
  sync.terminals.push_back(HostSyncTerminal{"B1", "laundry", "Centro", "T2", "Caja \"2\"\n", std::nullopt, std::nullopt,
                                            false, false});
  // Rows come sorted from the database reader; the writer keeps their order.
  sync.startup_snapshots.push_back(StartupTableSnapshot{
      "terminals", {boost::json::parse(R"({"created_at":"x","is_active":1,"tax_id":"B1"})")}});
  sync.startup_snapshots.push_back(StartupTableSnapshot{"store_locations", {}});
  EXPECT_EQ(write_control_plane_body(sync),
            R"({"host_auth_token":"tok","client_version":"1.2.3","schema_version":5,"terminals":[)"
            R"({"tax_id":"B1","store_type":"laundry","location_name":"Centro","terminal_id":"T2",)"
            R"("terminal_name":"Caja \"2\"\n","api_key":null,"last_accessed_at":null,"is_host":false,"is_active":false}],)"
            R"("startup_snapshots":[{"table_name":"terminals","rows":[{"created_at":"x","is_active":1,"tax_id":"B1"}]},)"
            R"({"table_name":"store_locations","rows":[]}]})");
}

constexpr const char* kLease =
    R"("terminal_id":"T1","hostname":"h","target_origin":"https://o.example","tunnel_token":"tt",)"
    R"("host_auth_token":"ha","heartbeat_interval_sec":30,"tunnel_refresh_interval_sec":3600)";

std::string lease_with(const std::string& extra) { return std::string("{\"data\":{") + kLease + extra + "}}"; }

TEST(ControlPlaneReplies, LenientMembersStrictValues) {
  auto lease = read_control_plane_envelope<HostLeaseData>(lease_with(R"(,"region":{"a":[1,{"b":null}]})"));
  ASSERT_TRUE(lease.ok()) << lease.error();
  EXPECT_EQ(lease->data->tunnel_token, "tt");
  EXPECT_EQ(lease->data->heartbeat_interval_sec, 30u);

  // Both members absent or null read alike; unknown envelope members are skipped.
  for (const char* body : {"{}", R"({"data":null,"error":null})", R"({"trace":7,"data":null})", " {} \n"}) {
    auto e = read_control_plane_envelope<HostHeartbeatData>(body);
    ASSERT_TRUE(e.ok()) << body << ": " << e.error();
    EXPECT_FALSE(e->data.has_value());
    EXPECT_FALSE(e->error.has_value());
  }

  struct Refused {
    std::string body;
    std::string names;  // the error text must mention it
  };
  const Refused refused[] = {
      {R"({"data":null,"data":null})", "`data`"},
      {R"({"x":1,"x":2})", "`x`"},
      {R"({"data":{"terminal_id":"T1","hostname":"h","target_origin":"o","host_auth_token":"ha",)"
       R"("heartbeat_interval_sec":1,"tunnel_refresh_interval_sec":1}})",
       "tunnel_token"},
      {std::string(R"({"data":{"terminal_id":"T1","hostname":"h","target_origin":"o","tunnel_token":"t",)") +
           R"("host_auth_token":"ha","heartbeat_interval_sec":-1,"tunnel_refresh_interval_sec":1}})",
       ""},
      {lease_with(R"(,"heartbeat_interval_sec":1)"), "heartbeat_interval_sec"},
      {R"({"data":{}} x)", ""},
      {R"({"data":{}}{})", ""},
  };
  for (const auto& r : refused) {
    auto e = read_control_plane_envelope<HostLeaseData>(r.body);
    ASSERT_FALSE(e.ok()) << r.body;
    EXPECT_NE(e.error().find(r.names), std::string::npos) << r.body << ": " << e.error();
  }
  for (const char* interval : {"30.5", "\"30\"", "3e1", "18446744073709551616"}) {
    std::string body = std::string(R"({"data":{"terminal_id":"T1","hostname":"h","target_origin":"o","tunnel_token":"t",)") +
                       R"("host_auth_token":"ha","heartbeat_interval_sec":)" + interval +
                       R"(,"tunnel_refresh_interval_sec":1}})";
    EXPECT_FALSE(read_control_plane_envelope<HostLeaseData>(body).ok()) << interval;
  }

  EXPECT_FALSE(read_control_plane_envelope<HostHeartbeatData>(R"({"data":{"latest_command_id":null}})")->data->latest_command_id);
  EXPECT_EQ(read_control_plane_envelope<HostHeartbeatData>(R"({"data":{"latest_command_id":-4}})")->data->latest_command_id, -4);
  EXPECT_FALSE(read_control_plane_envelope<HostHeartbeatData>(R"({"data":{"latest_command_id":9223372036854775808}})").ok());

  auto command = read_control_plane_envelope<HostCommandData>(
      R"({"data":{"command_id":3,"table_name":"terminals","extra":[],"where_clauses":[)"
      R"({"column_name":"terminal_id","operator":"EQ"},{"column_name":"is_host","operator":"eq","value":null}],)"
      R"("patch_values":[{"column_name":"terminal_name","value":{"k":3}}]}})");
  ASSERT_TRUE(command.ok()) << command.error();
  EXPECT_EQ(command->data->where_clauses[0].operator_, "EQ");
  EXPECT_FALSE(command->data->where_clauses[0].value.has_value());
  EXPECT_FALSE(command->data->where_clauses[1].value.has_value());
  EXPECT_TRUE(command->data->patch_values[0].value->is_object());

  auto sync = read_control_plane_envelope<HostSyncData>(R"({"data":{"startup_tables":[],"target_origin":""}})");
  ASSERT_TRUE(sync.ok());
  EXPECT_TRUE(sync->data->startup_tables.empty());
}

TEST(ControlPlaneReplies, StatusDecidesOnlyWithoutData) {
  struct Case {
    long status;
    std::string body;
    bool claim;
    std::string outcome;  // "data", "none" or the error text
  };
  const Case cases[] = {
      {500, R"({"data":{"latest_command_id":1}})", false, "data"},
      {200, R"({"data":{"latest_command_id":1},"error":{"code":"X","message":"y"}})", false, "data"},
      {200, R"({"data":null,"error":null})", false, "control plane response is missing an error with status 200"},
      {502, "{}", false, "control plane response is missing an error with status 502"},
      {409, R"({"error":{"code":"CONFLICT","message":"busy"}})", false, "CONFLICT: busy"},
      {200, R"({"data":null})", true, "none"},
      {200, R"({"data":null,"error":{"code":"X","message":"y"}})", true, "none"},
      {204, R"({"data":null})", true, "control plane response is missing an error with status 204"},
  };
  for (const auto& c : cases) {
    auto got = read_control_plane_reply<HostHeartbeatData>(ControlPlaneReply{c.status, c.body}, c.claim);
    std::string outcome = !got ? got.error() : *got ? "data" : "none";
    EXPECT_EQ(outcome, c.outcome) << c.status << " " << c.body;
  }
  auto html = read_control_plane_reply<HostHeartbeatData>(ControlPlaneReply{200, "<html>Bad gateway</html>"});
  ASSERT_FALSE(html.ok());
  EXPECT_TRUE(html.error().starts_with("error decoding response body: ")) << html.error();
}

}  // namespace
}  // namespace velmora::app
