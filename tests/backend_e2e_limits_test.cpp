// Connection limits, body limits and log output of a running backend.
#include <boost/json/parse.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
constexpr unsigned short kApiPort = 41888;

std::string error_code_of(const Response& response) {
  auto body = boost::json::parse(response.body());
  return boost::json::value_to<std::string>(body.at("error").at("code"));
}

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An init body, one byte every `pause`.
void trickle_body(RawClient& c, std::chrono::milliseconds pause) {
  const std::string body = "{\"a\":1} ";
  c.send(request_head("POST /api/init", "Content-Length: " + std::to_string(body.size()) + "\r\n"));
  for (char ch : body) {
    if (!c.send(std::string(1, ch))) break;
    std::this_thread::sleep_for(pause);
  }
}

TEST(BackendLimits, SlowIdleAndStalledConnectionsAreClosed) {
  Environment env({{"VELMORA_HTTP_HEADER_TIMEOUT_MS", "300"},
                   {"VELMORA_HTTP_IDLE_TIMEOUT_MS", "300"},
                   {"VELMORA_HTTP_REQUEST_TIMEOUT_MS", "1000"}});
  RunningBackend backend;
  struct Case {
    std::string name;
    std::function<void(RawClient&)> act;
    bool answered;  // an answer arrives before the connection ends
  };
  const std::vector<Case> cases = {
      {"headers that never end", [](RawClient& c) { c.send("GET /health HTTP/1.1\r\nHost: a\r\n"); }, false},
      {"headers trickled past the limit",
       [](RawClient& c) {
         c.send("GET /health HTTP/1.1\r\n");
         for (int i = 0; i < 30 && c.send("X-Slow: 1\r\n"); ++i) {
           if (c.wait(100ms) == RawClient::Wait::Closed) break;
         }
       },
       false},
      {"idle after an answer",
       [](RawClient& c) {
         c.send(request_head("GET /health"));
         auto answer = c.read_response();
         ASSERT_TRUE(answer);
         EXPECT_EQ(answer->result_int(), 200);
       },
       false},
      {"stalled body", [](RawClient& c) { c.send(request_head("POST /api/init", "Content-Length: 100\r\n") + "{\"a\""); },
       false},
      {"stalled chunked body",
       [](RawClient& c) {
         c.send(request_head("POST /api/init", "Transfer-Encoding: chunked\r\n") + "4\r\n{\"a\"\r\n");
       },
       false},
      // Each piece comes well within any progress limit; the whole request
      // has to arrive within the request limit.
      {"body trickled past the request limit", [](RawClient& c) { trickle_body(c, 200ms); }, false},
      {"body trickled within the request limit", [](RawClient& c) { trickle_body(c, 40ms); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    c.act(client);
    if (c.answered) {
      auto answer = client.read_response();
      ASSERT_TRUE(answer);
      EXPECT_EQ(error_code_of(*answer), "INVALID_INPUT");
    } else {
      EXPECT_TRUE(client.closed_by_server());
      EXPECT_EQ(client.received, "");
    }
  }
  EXPECT_EQ(http_request(kApiPort, http::verb::get, "/health").result_int(), 200);
}

TEST(BackendLimits, NewConnectionsAtTheCapCloseTheLongestIdleOnes) {
  Environment env({{"VELMORA_HTTP_MAX_CONNECTIONS", "8"}});
  RunningBackend backend;
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawClient>());
    held.back()->send(request_head("GET /health"));
    auto answer = held.back()->read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), 200);
    std::this_thread::sleep_for(5ms);
  }
  // Each newcomer is served, and the connection idle the longest makes room.
  constexpr int kNewcomers = 6;
  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (int i = 0; i < kNewcomers; ++i) {
    SCOPED_TRACE(i);
    newcomers.push_back(std::make_unique<RawClient>());
    newcomers.back()->send(request_head("GET /health"));
    auto answer = newcomers.back()->read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), 200);
    EXPECT_TRUE(held[static_cast<std::size_t>(i)]->closed_by_server(2s));
    EXPECT_EQ(held[static_cast<std::size_t>(i)]->received, "");
  }
  // The younger ones are still kept alive.
  for (std::size_t i = kNewcomers; i < held.size(); ++i) {
    held[i]->send(request_head("GET /health"));
    auto answer = held[i]->read_response();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->result_int(), 200);
  }
  held.clear();
  newcomers.clear();
  std::string logged;
  for (int i = 0; i < 100 && count_of(logged, "connection limit reached") == 0; ++i) {
    std::this_thread::sleep_for(20ms);
    logged = backend.process.read_stdout();
  }
  std::size_t lines = count_of(logged, "connection limit reached");
  EXPECT_GE(lines, 1u);
  EXPECT_LT(lines, static_cast<std::size_t>(kNewcomers)) << "logged once a second, not once per connection";
  EXPECT_NE(logged.find("max_connections=8"), std::string::npos);
}

TEST(BackendLimits, BodiesOverTheLimitGetTheEnvelope) {
  RunningBackend backend;
  constexpr std::size_t kLimit = 2 * 1024 * 1024;
  const std::string chunk(64 * 1024, ' ');
  std::string chunked_over;
  for (std::size_t sent = 0; sent < kLimit + 2 * chunk.size(); sent += chunk.size()) {
    chunked_over += "10000\r\n" + chunk + "\r\n";
  }
  chunked_over += "0\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    unsigned status;
    std::string code;  // empty: a plain-text answer
  };
  const std::vector<Case> cases = {
      {"declared 64 MiB, nothing sent", request_head("POST /api/init", "Content-Length: 67108864\r\n"), 400,
       "INVALID_BODY"},
      {"action, one byte over",
       request_head("POST /api/workers/list", "X-Velmora-Client-Version: 0.1.0\r\nContent-Length: 2097153\r\n"), 400,
       "INVALID_BODY"},
      // The client version is checked before the body's size.
      {"action without the version, one byte over",
       request_head("POST /api/workers/list", "Content-Length: 2097153\r\n"), 426, "CLIENT_VERSION_MISMATCH"},
      {"at the limit",
       request_head("POST /api/init", "Content-Length: 2097152\r\n") + "{}" + std::string(kLimit - 2, ' '), 400,
       "INVALID_INPUT"},
      {"chunked past the limit", request_head("POST /api/init", "Transfer-Encoding: chunked\r\n") + chunked_over, 400,
       "INVALID_BODY"},
      {"chunked within the limit",
       request_head("POST /api/init", "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n", 400,
       "INVALID_INPUT"},
      {"last coding not chunked", request_head("POST /api/init", "Transfer-Encoding: chunked, gzip\r\n") + "{}", 400,
       ""},
      {"only coding not chunked", request_head("POST /api/init", "Transfer-Encoding: gzip\r\n") + "{}", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    client.send(c.request);
    auto answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), c.status);
    if (c.code.empty()) {
      EXPECT_EQ(answer->body(), "bad request");
    } else {
      EXPECT_EQ(error_code_of(*answer), c.code) << answer->body();
      if (c.code != "CLIENT_VERSION_MISMATCH") {
        EXPECT_NE(answer->body().find("请求内容无效"), std::string::npos);
      }
    }
  }

  // Declared 64 MiB bodies that really come (3 MiB of each): refused
  // without being kept. The peak resident size starts again from here.
  std::ofstream("/proc/" + std::to_string(backend.process.pid()) + "/clear_refs") << "5";
  long before = status_kib(backend.process.pid(), "VmRSS");
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  constexpr int kSenders = 16;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&] {
      RawClient client;
      client.send(request_head("POST /api/init", "Content-Length: 67108864\r\n"));
      for (int piece = 0; piece < 48 && client.send(chunk); ++piece) {
      }
      auto answer = client.read_response();
      if (answer && answer->result_int() == 400 && error_code_of(*answer) == "INVALID_BODY") ++refused;
    });
  }
  for (auto& sender : senders) sender.join();
  long peak = status_kib(backend.process.pid(), "VmHWM");
  EXPECT_EQ(refused.load(), kSenders);
  EXPECT_LT(peak - before, 24 * 1024) << "KiB over the resident size before the bodies";
}

TEST(BackendLogs, BadBodyWithAHugeValueWritesAShortLine) {
  RunningBackend backend;
  const std::string huge(2'000'000, 'x');
  const std::vector<std::string> bodies = {
      "{\"" + huge + "\":1}",
      "{\"store_type\":\"" + huge + "\"}",
  };
  for (const auto& body : bodies) {
    auto answer = http_request(kApiPort, http::verb::post, "/api/init", {}, body);
    EXPECT_EQ(answer.result_int(), 400);
  }
  std::string logged;
  for (int i = 0; i < 250 && count_of(logged, "backend request failed") < bodies.size(); ++i) {
    std::this_thread::sleep_for(20ms);
    logged = backend.process.read_stdout();
  }
  EXPECT_EQ(count_of(logged, "backend request failed"), bodies.size());
  EXPECT_NE(logged.find("(2000000 bytes)"), std::string::npos);
  std::size_t start = 0;
  while (start < logged.size()) {
    auto end = logged.find('\n', start);
    if (end == std::string::npos) end = logged.size();
    EXPECT_LT(end - start, 4096u) << logged.substr(start, 200);
    start = end + 1;
  }
}

TEST(BackendLogs, BlockedStandardOutputHoldsNoRequestNorShutdown) {
  // Every refused request's line is written here: the queue, not the rate, is under test.
  Environment env({{"VELMORA_LOG_QUEUE_LINES", "32"},
                   {"VELMORA_LOG_RATE_LINES", "1000000"},
                   {"VELMORA_LOG_RATE_BYTES", "1000000000"}});
  RunningBackend backend;
  // Each refused body writes one line of some 500 bytes; the pipe takes 64 KiB.
  const std::string body = "{\"" + std::string(300, 'n') + "\":1}";
  auto flood = [&] {
    RawClient client;
    for (int i = 0; i < 400; ++i) {
      client.send(request_head("POST /api/init", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
      auto answer = client.read_response();
      ASSERT_TRUE(answer) << "request " << i;
      ASSERT_EQ(answer->result_int(), 400);
    }
  };
  flood();
  EXPECT_EQ(http_request(kApiPort, http::verb::get, "/health").result_int(), 200);

  // Once standard output drains, a line tells how many were dropped: every
  // refused request's line is either written or counted there. A writer that
  // falls behind before the pipe is full drops (and reports) a first run of
  // lines of its own, so there may be more than one such line.
  auto dropped_total = [](const std::string& text) {
    std::uint64_t total = 0;
    for (auto at = text.find("log lines dropped"); at != std::string::npos; at = text.find("log lines dropped", at + 1)) {
      auto field = text.find("dropped=", at);
      if (field != std::string::npos) total += std::stoull(text.substr(field + 8));
    }
    return total;
  };
  std::string logged;
  auto accounted = [&] { return count_of(logged, "backend request failed") + dropped_total(logged); };
  for (int i = 0; i < 500 && (logged.find("log lines dropped") == std::string::npos || accounted() < 400); ++i) {
    std::this_thread::sleep_for(10ms);
    logged = backend.process.read_stdout();
  }
  ASSERT_NE(logged.find("log lines dropped"), std::string::npos);
  EXPECT_EQ(accounted(), 400u);
  EXPECT_LT(count_of(logged, "backend request failed"), 400u);

  flood();
  backend.process.close_stdin();
  EXPECT_EQ(backend.process.wait_exit_within(10s), std::optional<int>(0));
}

TEST(BackendLogs, RefusalsOverTheRateAreCountedByKindInASummaryLine) {
  RunningBackend backend;
  constexpr int kRefusals = 300;
  const std::string refused = request_head("POST /api/workers/list", "Content-Length: 0\r\n");
  RawClient client;
  for (int i = 0; i < kRefusals; ++i) {
    client.send(refused);
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->result_int(), 426);
  }
  // The summary comes once the second is over, with no further line.
  const std::string kind = "request_failed.CLIENT_VERSION_MISMATCH=";
  auto left_out = [&](const std::string& text) {
    std::uint64_t total = 0;
    for (auto at = text.find(kind); at != std::string::npos; at = text.find(kind, at + 1)) {
      total += std::stoull(text.substr(at + kind.size()));
    }
    return total;
  };
  std::string logged;
  auto accounted = [&] { return count_of(logged, "backend request failed status=426") + left_out(logged); };
  for (int i = 0; i < 200 && accounted() < kRefusals; ++i) {
    std::this_thread::sleep_for(20ms);
    logged = backend.process.read_stdout();
  }
  EXPECT_EQ(accounted(), static_cast<std::uint64_t>(kRefusals));
  EXPECT_LE(count_of(logged, "backend request failed status=426"), 20u * 4) << "20 a second";
  EXPECT_GE(count_of(logged, "WARN log lines left out over the rate request_failed.CLIENT_VERSION_MISMATCH="), 1u);
}

// A flood without credentials spends the shared rate (small here, so it
// surely does) while a signed-in till asks at a till's pace for an order that
// does not exist: each of the till's refusals has its line.
TEST(BackendLogs, ASignedInTillsRefusalsAreAllLoggedBesideAFlood) {
  Environment env({{"VELMORA_LOG_RATE_BYTES", "2000"}});
  RunningBackend backend;
  auto till = signed_in_till_headers(kApiPort, "0.1.0");
  ASSERT_TRUE(till) << "no sign-in";
  std::atomic<bool> stop = false;
  auto flood = [&](std::string request) {
    RawClient client;
    for (int i = 0; i < 20000 && !stop; ++i) {
      if (!client.send(request) || !client.read_response()) return;
    }
  };
  const std::string long_key = "{\"" + std::string(661, 'k') + "\":1}";
  std::thread versions(flood, request_head("POST /api/workers/list", "Content-Length: 0\r\n"));
  std::thread bodies(flood, request_head("POST /api/init", "Content-Length: " + std::to_string(long_key.size()) + "\r\n") +
                                long_key);
  constexpr int kAsks = 50;
  const std::string body = R"({"order_id":999999,"location_name":"Centro"})";
  const std::string ask =
      request_head("POST /api/orders/detail", *till + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
  RawClient client;
  for (int i = 0; i < kAsks; ++i) {
    client.send(ask);
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->result_int(), 404) << i;
    std::this_thread::sleep_for(60ms);
  }
  stop = true;
  versions.join();
  bodies.join();
  const std::string till_line = "code=NOT_FOUND message=order does not exist";
  std::string logged;
  for (int i = 0; i < 250 && (count_of(logged, till_line) < kAsks || logged.find("left out") == std::string::npos); ++i) {
    std::this_thread::sleep_for(20ms);
    logged = backend.process.read_stdout();
  }
  EXPECT_EQ(count_of(logged, till_line), static_cast<std::size_t>(kAsks));
  EXPECT_NE(logged.find("WARN log lines left out over the rate"), std::string::npos) << "the flood spent the rate";
}

TEST(BackendLogs, ClosedStandardOutputIsNotFatal) {
  RunningBackend backend;
  backend.process.close_stdout();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(http_request(kApiPort, http::verb::post, "/api/init", {}, "{").result_int(), 400);
  }
  EXPECT_EQ(http_request(kApiPort, http::verb::get, "/health").result_int(), 200);
  backend.process.close_stdin();
  EXPECT_EQ(backend.process.wait_exit_within(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora::testing
