// The host agent of the running backend against an HTTPS control-plane
// stand-in (test CA) and the tunnel stand-in.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "backend_process.hpp"
#include "control_plane_stand_in.hpp"

namespace velmora::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned short kApiPort = 41888;
const fs::path kTunnelStandIn = fs::path(VELMORA_SOURCE_DIR) / "tests/tools/tunnel_stand_in.py";


Response post(const std::string& target, const json::value& body, const Headers& headers = {}) {
  return http_request(kApiPort, http::verb::post, target, headers, json::serialize(body));
}

json::object data_of(const Response& response) {
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  return json::parse(response.body()).at("data").as_object();
}

std::string text(const json::object& o, const char* key) { return std::string(o.at(key).as_string()); }

std::string public_origin() {
  return http_request(kApiPort, http::verb::get, "/api/bootstrap/public-origin").body();
}

// A fresh operation id (a version-4 UUID) per call.
std::string operation_id() {
  static int n = 0;
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
  return id;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The control plane's behaviour, changed by the tests while it runs.
struct Plane {
  std::mutex lock;
  std::string terminal_id;
  std::string tunnel_token = "tun-1";
  std::uint64_t heartbeat_interval = 0;
  std::uint64_t refresh_interval = 3600;
  std::optional<std::int64_t> latest_command_id;
  std::deque<std::string> commands;
  std::vector<std::string> startup_tables = {"worker_credentials", "terminals"};
  std::string sync_origin = "https://shop-1.example.net";
  std::optional<StandInReply> heartbeat_reply;

  StandInReply answer(const StandInRequest& r) {
    std::lock_guard guard(lock);
    if (r.target == "/v1/edge/host-leases") {
      json::object data{{"terminal_id", terminal_id}, {"hostname", "shop-1"},
                        {"target_origin", "https://shop-1.example.net/"}, {"tunnel_token", tunnel_token},
                        {"host_auth_token", "auth-1"}, {"heartbeat_interval_sec", heartbeat_interval},
                        {"tunnel_refresh_interval_sec", refresh_interval}, {"region", "eu"}};
      return {200, json::serialize(json::object{{"data", data}, {"error", nullptr}})};
    }
    if (r.target == "/v1/edge/host-heartbeats") {
      if (heartbeat_reply) return *heartbeat_reply;
      json::value id = latest_command_id ? json::value(*latest_command_id) : json::value(nullptr);
      latest_command_id.reset();
      return {200, json::serialize(json::object{{"data", {{"latest_command_id", id}}}})};
    }
    if (r.target == "/v1/edge/hosts/" + terminal_id + "/commands/next") {
      if (commands.empty()) return {200, R"({"data":null,"error":null})"};
      std::string next = commands.front();
      commands.pop_front();
      return {200, "{\"data\":" + next + "}"};
    }
    if (r.target == "/v1/edge/hosts/" + terminal_id + "/sync") {
      std::string origin = sync_origin;
      json::array tables;
      for (const auto& t : startup_tables) tables.emplace_back(t);
      return {200, json::serialize(json::object{{"data", {{"startup_tables", tables}, {"target_origin", origin}}}})};
    }
    return {404, R"({"error":{"code":"NOT_FOUND","message":"no route"}})"};
  }
};

std::vector<StandInRequest> at_path(const std::vector<StandInRequest>& all, const std::string& suffix) {
  std::vector<StandInRequest> out;
  for (const auto& r : all) {
    if (r.target.ends_with(suffix)) out.push_back(r);
  }
  return out;
}

// A backend whose host agent talks to the stand-in.
struct HostFixture {
  PortsLock ports;
  TempDir dir;
  TestCa ca{"Velmora Test CA"};
  Plane plane;
  ControlPlaneStandIn service{ca, [this](const StandInRequest& r) { return plane.answer(r); }};
  std::optional<BackendProcess> backend;
  std::string terminal_id;
  std::string api_key;

  explicit HostFixture(const char* second_ms = "20") {
    fs::create_directories(dir.path / "data");
    fs::create_directories(dir.path / "tunnel");
    ca.write_pem(dir.path / "ca.pem");
    ::setenv("VELMORA_CONTROL_PLANE_CA_FILE", (dir.path / "ca.pem").c_str(), 1);
    ::setenv("VELMORA_HOST_AGENT_SECOND_MS", second_ms, 1);
    ::setenv("TUNNEL_STAND_IN_DIR", (dir.path / "tunnel").c_str(), 1);
  }
  ~HostFixture() {
    if (backend) {
      backend->close_stdin();
      backend->wait_exit();
    }
  }
  void start(const std::string& origin) {
    auto payload = bootstrap_payload(dir.path / "data", std::nullopt);
    payload["control_plane_origin"] = origin;
    payload["cloudflared_binary_path"] = kTunnelStandIn.string();
    backend.emplace();
    backend->write_stdin(bootstrap_line(payload));
    ASSERT_TRUE(backend->wait_healthy()) << backend->read_stderr();
  }
  void start_and_init(const std::string& origin) {
    start(origin);
    auto host = data_of(post("/api/init", shop_init_body()));
    terminal_id = text(host, "terminal_id");
    api_key = text(host, "api_key");
    std::lock_guard guard(plane.lock);
    plane.terminal_id = terminal_id;
  }
  Headers admin() {
    Headers h{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
    auto login = data_of(post("/api/auth/login", json::object{{"account", "admin"}, {"password", "97531864"}}, h));
    h.emplace_back("X-Session-Token", text(login, "session_token"));
    return h;
  }
  bool wait_for(const std::string& suffix, std::size_t n, std::chrono::milliseconds limit = 10s) {
    return service.wait_until([&](const auto& all) { return at_path(all, suffix).size() >= n; }, limit);
  }
  std::string log() { return backend->read_stdout() + backend->read_stderr(); }
  // The tunnel stand-in's start records, by pid.
  std::map<pid_t, json::object> tunnel_starts() {
    std::map<pid_t, json::object> out;
    for (const auto& entry : fs::directory_iterator(dir.path / "tunnel")) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("start-") || !name.ends_with(".json")) continue;
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      auto record = json::parse(s.str()).as_object();
      out[static_cast<pid_t>(record.at("pid").as_int64())] = std::move(record);
    }
    return out;
  }
  bool wait_tunnels(std::size_t n, std::chrono::milliseconds limit = 10s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (tunnel_starts().size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    // A zombie of the ended backend is reaped by init; /proc shows what is left.
    if (!running(pid) || !fs::exists("/proc/" + std::to_string(pid) + "/cmdline") ||
        std::ifstream("/proc/" + std::to_string(pid) + "/cmdline").peek() == EOF) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(BackendHostAgent, LeaseTunnelHeartbeatAndSyncsWithTheSnapshotOnce) {
  HostFixture host;
  host.start(host.service.origin());
  EXPECT_EQ(public_origin(), R"({"data":{"public_origin":null},"error":null})");
  EXPECT_EQ(http_request(kApiPort, http::verb::get, "/api/bootstrap/public-origin", {{"X-Forwarded-For", "1.2.3.4"}})
                .body(),
            R"({"data":{"public_origin":null},"error":null})");
  EXPECT_EQ(http_request(kApiPort, http::verb::post, "/api/bootstrap/public-origin").result_int(), 405u);
  // No request before the shop exists.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(host.service.requests().empty());

  {
    auto setup = data_of(post("/api/init", shop_init_body()));
    host.terminal_id = text(setup, "terminal_id");
    host.api_key = text(setup, "api_key");
    std::lock_guard guard(host.plane.lock);
    host.plane.terminal_id = host.terminal_id;
  }
  ASSERT_TRUE(host.wait_for("/sync", 2)) << host.log();
  auto all = host.service.requests();
  auto leases = at_path(all, "/v1/edge/host-leases");
  ASSERT_EQ(leases.size(), 1u);
  EXPECT_EQ(leases[0].method, "POST");
  EXPECT_EQ(leases[0].headers["content-type"], "application/json");
  EXPECT_EQ(leases[0].body, R"({"api_key":")" + host.api_key +
                                R"(","store_type":"laundry","location_name":"Centro","terminal_id":")" +
                                host.terminal_id + R"(","local_origin_port":41888})");
  auto beats = at_path(all, "/v1/edge/host-heartbeats");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].body, R"({"terminal_id":")" + host.terminal_id + R"(","host_auth_token":"auth-1"})");
  EXPECT_TRUE(at_path(all, "/commands/next").empty());  // no latest_command_id

  auto syncs = at_path(all, "/sync");
  auto first = json::parse(syncs[0].body).as_object();
  EXPECT_EQ(syncs[0].body.rfind(R"({"host_auth_token":"auth-1","client_version":"0.1.0","schema_version":5,"terminals":[)", 0), 0u);
  EXPECT_TRUE(first.at("startup_snapshots").as_array().empty());
  EXPECT_EQ(first.at("terminals").at(0).at("api_key"), host.api_key.c_str());  // the service maps keys to the host
  auto second = json::parse(syncs[1].body).as_object();
  std::vector<std::string> names;
  for (const auto& s : second.at("startup_snapshots").as_array()) names.emplace_back(s.at("table_name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"terminals", "schema_columns"}));
  const std::string rows = json::serialize(second.at("startup_snapshots").at(0));
  for (const char* secret : {"$2b$", "api_key", "device_uuid"}) EXPECT_EQ(rows.find(secret), std::string::npos) << secret;
  EXPECT_EQ(syncs[1].body.find("$2b$"), std::string::npos);

  ASSERT_TRUE(host.wait_tunnels(1)) << host.log();
  auto tunnel = host.tunnel_starts().begin()->second;
  EXPECT_EQ(json::serialize(tunnel.at("argv")), R"(["tunnel","run","--token","tun-1"])");
  EXPECT_EQ(public_origin(), R"({"data":{"public_origin":"https://shop-1.example.net"},"error":null})");

  // The next cycle syncs once and keeps its tunnel.
  ASSERT_TRUE(host.wait_for("/v1/edge/host-heartbeats", 3)) << host.log();
  all = host.service.requests();
  beats = at_path(all, "/v1/edge/host-heartbeats");
  std::size_t second_cycle_syncs = 0;
  for (const auto& r : at_path(all, "/sync")) {
    if (r.at > beats[1].at && r.at < beats[2].at) ++second_cycle_syncs;
  }
  EXPECT_EQ(second_cycle_syncs, 1u);
  EXPECT_EQ(at_path(all, "/v1/edge/host-leases").size(), 1u);
  EXPECT_EQ(host.tunnel_starts().size(), 1u);
  const std::string log = host.log();
  EXPECT_EQ(count(log, "startup table not shared"), 1u) << log;
  EXPECT_NE(log.find("worker_credentials"), std::string::npos);
  EXPECT_EQ(log.find(host.api_key), std::string::npos);
  EXPECT_EQ(log.find("auth-1"), std::string::npos);
  EXPECT_EQ(log.find("tun-1"), std::string::npos);
}

TEST(BackendHostAgent, CommandsAreDrainedAndOnlyTheAllowedOnesApply) {
  HostFixture host;
  host.start_and_init(host.service.origin());
  Headers admin = host.admin();
  auto created = data_of(post("/api/terminals/create",
                              json::object{{"location_name", "Centro"}, {"terminal_name", "Caja 2"}, {"is_active", true}},
                              [&] {
                                Headers h = admin;
                                h.emplace_back("X-Operation-ID", operation_id());
                                return h;
                              }()));
  const std::string t2 = text(created, "terminal_id");
  const std::string t2_key = text(created, "api_key");
  {
    std::lock_guard guard(host.plane.lock);
    auto cmd = [](int id, const std::string& table, const std::string& where, const std::string& patch) {
      return R"({"command_id":)" + std::to_string(id) + R"(,"table_name":")" + table + R"(","where_clauses":)" +
             where + R"(,"patch_values":)" + patch + "}";
    };
    const std::string on_t2 = R"([{"column_name":"terminal_id","operator":"eq","value":")" + t2 + R"("}])";
    host.plane.commands = {
        cmd(1, "terminals", on_t2, R"([{"column_name":"terminal_name","value":"Caja remota"}])"),
        cmd(2, "worker_credentials", R"([{"column_name":"worker_id","operator":"eq","value":1}])",
            R"([{"column_name":"password_hash","value":"x"}])"),
        cmd(3, "terminals", on_t2, R"([{"column_name":"api_key","value":"STOLEN"}])"),
        cmd(4, "terminals", R"([{"column_name":"is_host","operator":"eq","value":true}])",
            R"([{"column_name":"is_active","value":false}])"),
    };
    host.plane.latest_command_id = 4;
  }
  const std::size_t syncs_before = at_path(host.service.requests(), "/sync").size();
  ASSERT_TRUE(host.service.wait_until(
      [&](const auto& all) { return at_path(all, "/commands/next").size() >= 5 && at_path(all, "/sync").size() > syncs_before; },
      10s))
      << host.log();
  auto claims = at_path(host.service.requests(), "/commands/next");
  ASSERT_EQ(claims.size(), 5u);
  for (auto& c : claims) {
    EXPECT_EQ(c.method, "GET");
    EXPECT_EQ(c.headers["x-host-auth-token"], "auth-1");
  }
  auto listed = post("/api/terminals/list", json::object{}, admin);
  ASSERT_EQ(listed.result_int(), 200u) << listed.body();
  const std::string terminals = json::serialize(json::parse(listed.body()).at("data"));
  EXPECT_NE(terminals.find(R"("terminal_id":")" + t2 + R"(","terminal_name":"Caja remota")"), std::string::npos)
      << terminals;
  EXPECT_EQ(count(terminals, R"("is_active":false)"), 0u) << terminals;
  // T2's key is unchanged: it still signs in.
  Headers t2_headers{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", t2}, {"X-API-Key", t2_key}};
  EXPECT_EQ(post("/api/auth/login", json::object{{"account", "admin"}, {"password", "97531864"}}, t2_headers).result_int(),
            200u);
  auto last_sync = json::serialize(json::parse(at_path(host.service.requests(), "/sync").back().body));
  EXPECT_NE(last_sync.find("Caja remota"), std::string::npos);

  const std::string log = host.log();
  EXPECT_EQ(count(log, "host command failed after claim"), 3u) << log;
  for (const char* text : {"table_name is not allowed", "patch column_name is not allowed",
                           "host terminal cannot be deactivated"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(log.find("STOLEN"), std::string::npos);
}

// A terminal the host agent's command turns off refuses the body of a
// request whose head was checked before, however soon after the command
// the body comes.
TEST(BackendHostAgent, ATerminalTurnedOffRefusesTheBodyOfAHeadCheckedBefore) {
  HostFixture host;
  host.start_and_init(host.service.origin());
  Headers admin = host.admin();
  Headers with_id = admin;
  with_id.emplace_back("X-Operation-ID", operation_id());
  auto created = data_of(post("/api/terminals/create",
                              json::object{{"location_name", "Centro"}, {"terminal_name", "Caja 2"}, {"is_active", true}},
                              with_id));
  const std::string t2 = text(created, "terminal_id");
  Headers t2_headers{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", t2}, {"X-API-Key", text(created, "api_key")}};
  auto login = data_of(post("/api/auth/login", json::object{{"account", "admin"}, {"password", "97531864"}}, t2_headers));
  std::string lines;
  for (const auto& [name, value] : t2_headers) lines += name + ": " + value + "\r\n";
  lines += "X-Session-Token: " + text(login, "session_token") + "\r\n";
  const std::string made = R"({"account":"made","password":"97531864","full_name":"Made","role":"ADMIN","is_active":true})";
  auto hold = [&] {
    auto client = std::make_unique<RawClient>(kApiPort);
    client->send(request_head("POST /api/workers/create", lines + "X-Operation-ID: " + operation_id() +
                                                              "\r\nContent-Length: " + std::to_string(made.size()) +
                                                              "\r\n"));
    return client;
  };
  // Heads renewed every 200 ms until the command has landed: some were
  // checked before it, well within a second of the body.
  std::vector<std::unique_ptr<RawClient>> held;
  held.push_back(hold());
  EXPECT_EQ(held.back()->wait(100ms), RawClient::Wait::Silent);
  {
    std::lock_guard guard(host.plane.lock);
    host.plane.commands = {R"({"command_id":1,"table_name":"terminals","where_clauses":[{"column_name":"terminal_id","operator":"eq","value":")" +
                           t2 + R"("}],"patch_values":[{"column_name":"is_active","value":false}]})"};
    host.plane.latest_command_id = 1;
  }
  bool off = false;
  auto renewed = std::chrono::steady_clock::now();
  for (auto until = renewed + 10s; !off && std::chrono::steady_clock::now() < until;) {
    auto listed = post("/api/terminals/list", json::object{}, admin);
    off = listed.result_int() == 200 && count(listed.body(), R"("is_active":false)") > 0;
    if (!off && std::chrono::steady_clock::now() - renewed > 200ms) {
      if (held.size() == 3) held.erase(held.begin());
      held.push_back(hold());
      renewed = std::chrono::steady_clock::now();
    }
  }
  ASSERT_TRUE(off) << host.log();
  std::size_t answered = 0;
  for (auto& client : held) client->send(made);
  for (auto& client : held) {
    auto answer = client->read_response(5s);
    if (!answer) continue;
    ++answered;
    EXPECT_NE(answer->result_int(), 200u) << answer->body();
  }
  EXPECT_GT(answered, 0u);
}

TEST(BackendHostAgent, AtMostAHundredClaimsThenTheSync) {
  HostFixture host;
  {
    std::lock_guard guard(host.plane.lock);
    host.plane.startup_tables.clear();
    for (int i = 0; i < 150; ++i) {
      host.plane.commands.push_back(
          R"({"command_id":)" + std::to_string(i) +
          R"(,"table_name":"terminals","where_clauses":[{"column_name":"terminal_id","operator":"eq","value":"none"}],)"
          R"("patch_values":[{"column_name":"terminal_name","value":"x"}]})");
    }
    host.plane.latest_command_id = 150;
  }
  host.start_and_init(host.service.origin());
  ASSERT_TRUE(host.wait_for("/sync", 1, 20s)) << host.log();
  auto all = host.service.requests();
  EXPECT_EQ(at_path(all, "/commands/next").size(), 100u);
}

TEST(BackendHostAgent, PublicOriginCasesThroughTheRoute) {
  HostFixture host;
  struct Case {
    const char* sync_origin;
    const char* published;
  };
  const Case cases[] = {
      {" HTTPS://Shop.Example.COM:443/path?q=1#f\n", "https://shop.example.com"},
      {"http://0x7f.1:8080", "https://shop.example.com"},
      {"https://[0:0:0:0:0:0:0:1]", "https://shop.example.com"},
      {"ftp://shop.example.com", "https://shop.example.com"},
      {"http://shop.example.com:8080", "http://shop.example.com:8080"},
      {"https://2130706433", "http://shop.example.com:8080"},
      {"https://b\xc3\xbc" "cher.example", "https://xn--bcher-kva.example"},
      {"https://192.168.1.10", "https://192.168.1.10"},
  };
  {
    std::lock_guard guard(host.plane.lock);
    host.plane.startup_tables.clear();
  }
  host.start_and_init(host.service.origin());
  ASSERT_TRUE(host.wait_for("/sync", 2)) << host.log();
  for (const auto& c : cases) {
    std::size_t syncs = 0;
    {
      std::lock_guard guard(host.plane.lock);
      host.plane.sync_origin = c.sync_origin;
      syncs = at_path(host.service.requests(), "/sync").size();
    }
    // A sync with the new origin, then a later request: its reply was checked.
    ASSERT_TRUE(host.service.wait_until(
        [&](const auto& all) {
          auto seen = at_path(all, "/sync");
          return seen.size() > syncs && all.back().at > seen[syncs].at;
        },
        10s))
        << host.log();
    EXPECT_EQ(public_origin(), std::string(R"({"data":{"public_origin":")") + c.published + R"("},"error":null})")
        << c.sync_origin;
  }
  const std::string log = host.log();
  EXPECT_NE(log.find("public origin must not be localhost"), std::string::npos);
  EXPECT_NE(log.find("public origin scheme must be http or https"), std::string::npos);
}

TEST(BackendHostAgent, TunnelRestartedReplacedAndEndedWithTheBackend) {
  HostFixture host;
  {
    // Leases are refreshed every cycle; the same token keeps the child.
    std::lock_guard guard(host.plane.lock);
    host.plane.startup_tables.clear();
    host.plane.refresh_interval = 1;
  }
  host.start_and_init(host.service.origin());
  ASSERT_TRUE(host.wait_tunnels(1)) << host.log();
  const pid_t first = host.tunnel_starts().begin()->first;
  std::ofstream(host.dir.path / "tunnel" / ("exit-" + std::to_string(first))) << 1;
  ASSERT_TRUE(host.wait_tunnels(2)) << host.log();
  EXPECT_NE(host.log().find("cloudflared process exited and will be restarted"), std::string::npos);
  EXPECT_NE(host.log().find("exit code: 1"), std::string::npos) << host.log();

  // A new lease with a new token: the old child is reaped before the new starts.
  pid_t second = 0;
  for (const auto& [pid, record] : host.tunnel_starts()) {
    if (pid != first) second = pid;
  }
  ASSERT_TRUE(host.wait_for("/v1/edge/host-leases", 4)) << host.log();
  EXPECT_EQ(host.tunnel_starts().size(), 2u);
  {
    std::lock_guard guard(host.plane.lock);
    host.plane.tunnel_token = "tun-2";
  }
  ASSERT_TRUE(host.wait_tunnels(3)) << host.log();
  EXPECT_FALSE(running(second));
  bool new_token = false;
  for (const auto& [pid, record] : host.tunnel_starts()) {
    if (json::serialize(record.at("argv")) == R"(["tunnel","run","--token","tun-2"])") new_token = true;
  }
  EXPECT_TRUE(new_token);
  EXPECT_EQ(count(host.log(), "cloudflared process exited"), 1u) << host.log();
  std::this_thread::sleep_for(200ms);
  pid_t last = 0;
  for (const auto& [pid, record] : host.tunnel_starts()) {
    if (running(pid) && fs::exists("/proc/" + std::to_string(pid))) last = pid;
  }
  ASSERT_GT(last, 0);

  // End of input: the agent stops, the child ends, the backend exits 0.
  host.backend->close_stdin();
  auto status = host.backend->wait_exit_within(30s);
  ASSERT_TRUE(status.has_value()) << host.log();
  EXPECT_EQ(*status, 0);
  host.backend.reset();
  EXPECT_TRUE(ends_within(last, 30s));
}

TEST(BackendHostAgent, TunnelEndsWhenTheBackendIsKilled) {
  HostFixture host;
  host.start_and_init(host.service.origin());
  ASSERT_TRUE(host.wait_tunnels(1)) << host.log();
  const pid_t child = host.tunnel_starts().begin()->first;
  host.backend->send_signal(SIGKILL);
  host.backend->wait_exit();
  host.backend.reset();
  EXPECT_TRUE(ends_within(child, 30s));
}

TEST(BackendHostAgent, NoRequestToAServerOfAnotherAuthority) {
  HostFixture host;
  TestCa other("Another CA");
  ControlPlaneStandIn stranger(other, [&](const StandInRequest& r) { return host.plane.answer(r); });
  host.start_and_init(stranger.origin());
  std::this_thread::sleep_for(600ms);  // several cycles
  EXPECT_TRUE(stranger.requests().empty());
  const std::string log = host.log();
  EXPECT_NE(log.find("SSL"), std::string::npos) << log;
  // A failure repeated from the last cycle is written once.
  EXPECT_EQ(count(log, "host agent cycle failed: "), 1u) << log;
  EXPECT_EQ(count(log, "host lease refresh failed"), 1u) << log;
}

TEST(BackendHostAgent, NoRequestOverPlainHttp) {
  HostFixture host;
  std::string http_origin = host.service.origin();
  http_origin.replace(0, 5, "http");
  host.start(http_origin);
  data_of(post("/api/init", shop_init_body()));
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(host.service.requests().empty());
  EXPECT_NE(host.log().find("control plane origin must use https"), std::string::npos) << host.log();
}

TEST(BackendHostAgent, UnresponsiveServiceNeitherBlocksTillsNorCycles) {
  HostFixture host;
  {
    std::lock_guard guard(host.plane.lock);
    host.plane.startup_tables.clear();
  }
  host.start_and_init(host.service.origin());
  ASSERT_TRUE(host.wait_for("/v1/edge/host-heartbeats", 1)) << host.log();
  Headers admin = host.admin();
  struct Phase {
    const char* name;
    StandInReply reply;
    const char* logged;
  };
  const Phase phases[] = {
      {"hung", {200, "{}", 60s}, "Timeout was reached"},
      {"huge", {200, "{\"data\":{\"pad\":\"" + std::string(5 << 20, 'x') + "\"}}"}, "control plane response is too large"},
  };
  for (const auto& phase : phases) {
    {
      std::lock_guard guard(host.plane.lock);
      host.plane.heartbeat_reply = phase.reply;
    }
    const std::size_t before = at_path(host.service.requests(), "/v1/edge/host-heartbeats").size();
    // Tills keep working while the agent waits on the service.
    for (int i = 0; i < 20; ++i) {
      json::object rename{{"location_name", "Centro"}, {"terminal_id", host.terminal_id},
                          {"terminal_name", "Caja " + std::to_string(i)}};
      Headers h = admin;
      h.emplace_back("X-Operation-ID", operation_id());
      EXPECT_EQ(post("/api/terminals/update", rename, h).result_int(), 200u);
    }
    // Each cycle ends: the agent comes back for more heartbeats.
    ASSERT_TRUE(host.wait_for("/v1/edge/host-heartbeats", before + 2, 20s)) << phase.name << host.log();
    EXPECT_NE(host.log().find(phase.logged), std::string::npos) << phase.name << host.log();
  }
  host.service.set_script(nullptr);
  host.backend->close_stdin();
  auto status = host.backend->wait_exit_within(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  host.backend.reset();
}

TEST(BackendHostAgent, IntervalZeroStillPausesFiveSeconds) {
  HostFixture host("1000");
  {
    std::lock_guard guard(host.plane.lock);
    host.plane.startup_tables.clear();
  }
  host.start_and_init(host.service.origin());
  ASSERT_TRUE(host.wait_for("/v1/edge/host-heartbeats", 2, 15s)) << host.log();
  auto beats = at_path(host.service.requests(), "/v1/edge/host-heartbeats");
  EXPECT_GE(beats[1].at - beats[0].at, 5s);
}

}  // namespace
}  // namespace velmora::testing
