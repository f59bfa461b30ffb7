// Tills while the control plane is down, hung or answering 5 MiB bodies:
// terminals/update and auth/login latency (p50, p99) over 100 calls each,
// the backend's RSS growth, and the requests the service has seen.
// Usage: host_agent_unreachable_bench [calls]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "backend_process.hpp"
#include "control_plane_stand_in.hpp"

namespace {

using namespace velmora::testing;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kPort = 41888;

// Throws on any status but 200, so a refused call stops the run instead of entering the figures as
// a quick one.
json::object data_of(const Response& reply) {
  if (reply.result_int() != 200) throw std::runtime_error(reply.body());
  return json::parse(reply.body()).at("data").as_object();
}

Response post(const std::string& route, const json::object& body, const Headers& headers) {
  return http_request(kPort, http::verb::post, route, headers, json::serialize(body));
}

// Finds the VmRSS line in /proc and lets atol skip the blanks and stop at the unit. Gives 0 when
// the file or the line is not there.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// With 10 samples the p99 index is 0.99 * 9 = 8.91, cut to 8, the second largest; the maximum is
// therefore printed on its own.
void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("  %-18s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, at(0.5), at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 100;
  PortsLock ports;
  TempDir dir;
  TestCa ca("Bench CA");
  // The file and the variable naming it must exist before the backend starts, as a process takes
  // its environment at its start.
  ca.write_pem(dir.path / "ca.pem");
  ::setenv("VELMORA_CONTROL_PLANE_CA_FILE", (dir.path / "ca.pem").c_str(), 1);
  // Set by main between phases and read by the service's handler, which may run at the same time,
  // hence atomic.
  std::atomic<int> mode{0};  // down, hung, huge
  std::string terminal_id;
  ControlPlaneStandIn service(ca, [&](const StandInRequest& r) -> StandInReply {
    // Answered the same in every mode, so asking for a host lease works even in the phases that
    // disturb all other routes.
    if (r.target == "/v1/edge/host-leases") {
      return {200, R"({"data":{"terminal_id":"x","hostname":"h","target_origin":"https://h.example","tunnel_token":"t",)"
                   R"("host_auth_token":"a","heartbeat_interval_sec":0,"tunnel_refresh_interval_sec":3600}})"};
    }
    if (mode == 1) return {200, "{}", std::chrono::seconds(120)};
    if (mode == 2) return {200, "{\"data\":{\"pad\":\"" + std::string(5 << 20, 'x') + "\"}}"};
    // "Down" means a 503 reply here, not a refused connection. It is also the mode during startup
    // and init.
    return {503, "{}"};
  });
  std::filesystem::create_directories(dir.path / "data");
  auto payload = bootstrap_payload(dir.path / "data", std::nullopt);
  payload["control_plane_origin"] = service.origin();
  // /bin/true exits at once with success, so no real tunnel program is run.
  payload["cloudflared_binary_path"] = "/bin/true";
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(payload));
  if (!backend.wait_healthy()) return 1;
  json::object init{{"tax_id", "B12345678"}, {"store_type", "laundry"}, {"location_name", "Centro"},
                    {"terminal_name", "Caja"}, {"device_uuid", "d"}, {"shop_name", "S"}, {"admin_account", "admin"},
                    {"admin_password", "97531864"}, {"admin_password_confirm", "97531864"}, {"language", "es"},
                    {"store_region", "ES"}, {"invoice_issuer_name", "S"}, {"invoice_issuer_address", "C"},
                    {"invoice_issuer_postal_code", "28001"}, {"invoice_issuer_city", "Madrid"}};
  auto host = data_of(post("/api/init", init, {}));
  terminal_id = std::string(host.at("terminal_id").as_string());
  Headers terminal{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id},
                   {"X-API-Key", std::string(host.at("api_key").as_string())}};
  json::object login{{"account", "admin"}, {"password", "97531864"}};
  Headers admin = terminal;
  // The session token must stay the last header: the loop below replaces it through admin.back().
  admin.emplace_back("X-Session-Token", std::string(data_of(post("/api/auth/login", login, terminal)).at("session_token").as_string()));
  const long rss_start = rss_kib(backend.pid());
  int op = 0;
  const char* phases[] = {"down", "hung", "huge"};
  for (int p = 0; p < 3; ++p) {
    const char* phase = phases[p];
    mode = p;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::vector<double> updates, logins;
    for (int i = 0; i < calls; ++i) {
      // The operation id is added to a copy, which keeps it from piling up in admin and from
      // taking the last place there.
      Headers h = admin;
      char id[37];
      // 24 fixed characters and 12 digits make 36, plus the closing zero byte: 37. The counter
      // runs on across phases, so no id is used twice.
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++op);
      h.emplace_back("X-Operation-ID", id);
      json::object body{{"location_name", "Centro"}, {"terminal_id", terminal_id}, {"terminal_name", "Caja " + std::to_string(op)}};
      auto t0 = Clock::now();
      data_of(post("/api/terminals/update", body, h));
      updates.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // With 100 calls this gives 10 sign-ins, at i = 0, 10 and so on up to 90.
      if (i % 10 == 0) {
        t0 = Clock::now();
        auto session = data_of(post("/api/auth/login", login, terminal));
        logins.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A new sign-in replaces the terminal's session.
        admin.back().second = std::string(session.at("session_token").as_string());
      }
    }
    // The request count is never reset; what one phase caused is the difference from the line
    // before.
    std::printf("%s: requests to the service so far %zu, RSS %ld KiB (start %ld KiB)\n", phase, service.requests().size(),
                rss_kib(backend.pid()), rss_start);
    report("terminals/update", updates);
    report("auth/login", logins);
  }
  backend.close_stdin();
  return backend.wait_exit();
}
