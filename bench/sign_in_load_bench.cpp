// Write latency of one signed-in terminal, first alone, then while other
// clients sign in on a second terminal with four wrong passwords out of five
// (the fifth, right one, keeps the sign-in throttle from refusing them, so
// every attempt runs bcrypt). Usage: sign_in_load_bench [writes] [clients]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include "backend_calls.hpp"
#include "backend_process.hpp"

namespace {

using namespace velmora::testing;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Shared by call(), the login-phase wait and the guessers' direct requests, so all of them reach
// the same port.
constexpr unsigned short kPort = 41888;

json::value call(const std::string& route, const json::object& body, const Headers& headers) {
  return velmora::bench::call_backend(kPort, route, body, headers);
}

using velmora::bench::text_of;
using velmora::bench::with;
Headers terminal(const json::value& data) { return velmora::bench::terminal_headers(data); }
std::string next_operation_id() { return velmora::bench::next_operation_id(0x5eed0000ULL); }

// Samples stay in the order they were taken. Each percentile sorts its own copy, so print() sorts
// three times, outside any timed section.
struct Latencies {
  std::vector<double> ms;
  // Picks an actual sample by rank, without interpolation. With 200 samples, q 0.5 gives index
  // 100, q 0.99 gives index 198, and q 1.0 gives 200, which the min() clamps to 199, the maximum.
  double at(double q) const {
    auto sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
  }
  void print(const char* label) const {
    std::printf("%-28s writes %4zu  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", label, ms.size(), at(0.5), at(0.99),
                at(1.0));
  }
};

// Sends the writes one after another, so a sample is one full round trip, including building the
// body and headers, and never overlaps another sample from this function. The body stays the same;
// only the operation ID is asked for anew each time.
Latencies timed_writes(const Headers& session, int count) {
  Latencies out;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    call("/api/locations/update", {{"location_name", "Centro"}, {"is_active", true}},
         with(session, "X-Operation-ID", next_operation_id()));
    out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int writes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  RunningBackend backend;
  auto host = call("/api/init", shop_init_body(), {});
  wait_for_login_phase(kPort);
  // The login below and the session headers build on these terminal headers, so the init reply has
  // to come first.
  const Headers host_terminal = terminal(host);
  auto signed_in = call("/api/auth/login", {{"account", "admin"}, {"password", "97531864"}}, host_terminal);
  const Headers session = with(host_terminal, "X-Session-Token", text_of(signed_in, "session_token"));
  auto second = call("/api/terminals/create", {{"terminal_name", "Caja 2"}, {"location_name", "Centro"}},
                     with(session, "X-Operation-ID", next_operation_id()));
  const Headers guessing_terminal = terminal(second);
  // One account per client, with the password that the guessers use for their right attempt.
  for (int c = 0; c < clients; ++c) {
    call("/api/workers/create",
         {{"account", "w" + std::to_string(c)}, {"password", "1357"}, {"full_name", "W"}, {"role", "WORKER"},
          {"is_active", true}},
         with(session, "X-Operation-ID", next_operation_id()));
  }

  // The result is dropped, so the cost of the first calls does not count towards the "alone"
  // figures.
  timed_writes(session, 20);  // warm-up
  timed_writes(session, writes).print("alone");

  std::atomic<bool> stop{false};
  std::atomic<long> attempts{0}, refused{0};
  std::vector<std::thread> guessers;
  for (int c = 0; c < clients; ++c) {
    // The client number is captured by value because the loop variable changes while the threads
    // run. The rest is captured by reference, so the threads must be joined before main's locals
    // go away.
    guessers.emplace_back([&, c] {
      for (int i = 0; !stop; ++i) {
        // Attempts 4, 9, 14 and so on carry the right password, so at most four wrong ones come in
        // a row per account.
        json::object body{{"account", "w" + std::to_string(c)}, {"password", i % 5 == 4 ? "1357" : "0000"}};
        auto reply = http_request(kPort, http::verb::post, "/api/auth/login", guessing_terminal, json::serialize(body));
        ++attempts;
        // Refusals are recognised by the message text alone, so this string must match the
        // backend's wording or the count stays at zero.
        if (reply.body().find("登录失败次数过多") != std::string::npos) ++refused;
      }
    });
  }
  auto start = Clock::now();
  auto loaded = timed_writes(session, writes);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The flag is read only between attempts, so each join waits for the request its thread still
  // has in flight. The totals are read after that, when they can no longer change.
  stop = true;
  for (auto& t : guessers) t.join();
  char label[64];
  std::snprintf(label, sizeof label, "with %d sign-in clients", clients);
  loaded.print(label);
  std::printf("sign-in attempts %ld in %.1f s (%.1f/s), refused by the throttle %ld\n", attempts.load(), seconds,
              static_cast<double>(attempts.load()) / seconds, refused.load());
  return 0;
}
