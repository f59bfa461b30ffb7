// The backend's stop under load: each way of asking it ends the process
// within 5 s whatever its peers hold open, keeps what it answered and leaves
// the database checkpointed.
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

constexpr unsigned short kApiPort = 41888;
constexpr std::chrono::seconds kStopLimit{5};

// A header value from lines "Name: value\r\n".
std::string header_value(const std::string& lines, const std::string& name) {
  const auto at = lines.find(name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return lines.substr(start, lines.find("\r\n", start) - start);
}

Headers as_headers(const std::string& lines) {
  Headers headers;
  for (const char* name : {"X-Velmora-Client-Version", "X-Terminal-ID", "X-API-Key", "X-Session-Token"}) {
    if (auto value = header_value(lines, name); !value.empty()) headers.emplace_back(name, value);
  }
  return headers;
}

// Peers that hold the backend's connections open in every way it must not wait on.
struct HeldPeers {
  std::vector<std::unique_ptr<RawClient>> raw;
  std::unique_ptr<WebSocketClient> channel;

  explicit HeldPeers(const std::string& till) {
    // A reader of a large page that takes nothing: its reply fills the socket.
    auto reader = std::make_unique<RawClient>(kApiPort);
    const int small = 4096;
    ::setsockopt(reader->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    reader->send(request_head("GET /large.bin", till));
    raw.push_back(std::move(reader));
    // An upload that stops after its first bytes.
    auto upload = std::make_unique<RawClient>(kApiPort);
    upload->send(request_head("POST /api/items/create",
                              till + "X-Operation-ID: 00000000000000000000000000000001\r\n"
                                     "Content-Type: application/json\r\nContent-Length: 1000000\r\n") +
                 "{\"name\":\"");
    raw.push_back(std::move(upload));
    // A head that never ends, and an idle connection.
    raw.push_back(std::make_unique<RawClient>(kApiPort));
    raw.back()->send("GET /health HTTP/1.1\r\nHo");
    raw.push_back(std::make_unique<RawClient>(kApiPort));
    // A realtime channel whose peer never reads, so never answers the close.
    channel = std::make_unique<WebSocketClient>(kApiPort, "/ws?terminal_id=" + header_value(till, "X-Terminal-ID") +
                                                              "&api_key=" + header_value(till, "X-API-Key") +
                                                              "&capability=realtime");
  }
};

struct StopForm {
  const char* name;
  std::function<void(BackendProcess&)> ask;
  const char* cause;
};

TEST(BackendStop, EachStopEndsWithinFiveSecondsAndKeepsAnsweredWrites) {
  const std::vector<StopForm> forms = {
      {"standard input closed", [](BackendProcess& p) { p.close_stdin(); }, "standard_input_closed"},
      {"SIGTERM", [](BackendProcess& p) { p.send_signal(SIGTERM); }, "terminate"},
      {"SIGINT", [](BackendProcess& p) { p.send_signal(SIGINT); }, "interrupt"},
      {"SIGHUP", [](BackendProcess& p) { p.send_signal(SIGHUP); }, "hangup"},
      // A closed terminal's hang-up may come again while the stop runs.
      {"SIGTERM, then SIGHUP during the stop",
       [](BackendProcess& p) {
         p.send_signal(SIGTERM);
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         p.send_signal(SIGHUP);
       },
       "terminate"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    PortsLock lock;
    TempDir dir;
    std::filesystem::create_directories(dir.path / "web");
    {
      std::ofstream page(dir.path / "web" / "large.bin", std::ios::binary);
      page << std::string(std::size_t{16} << 20, 'x');
    }
    const auto line = bootstrap_line(bootstrap_payload(dir.path / "data", dir.path / "web"));
    std::string item_name = std::string("Kept ") + form.cause;
    Headers till_headers;
    {
      BackendProcess backend;
      backend.write_stdin(line);
      ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
      auto till = signed_in_till_headers(kApiPort, "0.1.0");
      ASSERT_TRUE(till);
      till_headers = as_headers(*till);
      Headers write = till_headers;
      write.emplace_back("X-Operation-ID", "0123456789abcdef0123456789abcdef");
      auto created = http_request(kApiPort, http::verb::post, "/api/items/create", write,
                                  R"({"name":")" + item_name + R"(","price":"3.00"})");
      ASSERT_EQ(created.result_int(), 200u) << created.body();

      HeldPeers peers(*till);
      // The reply fills the socket, the upload's head is in.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const auto asked = std::chrono::steady_clock::now();
      form.ask(backend);
      auto status = backend.wait_exit_within(std::chrono::seconds(30));
      const auto took = std::chrono::steady_clock::now() - asked;
      ASSERT_TRUE(status) << "still running 30 s after the stop";
      EXPECT_LE(took, kStopLimit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      EXPECT_EQ(*status, 0);
      const std::string out = backend.read_stdout();
      EXPECT_TRUE(out.ends_with(std::string(" INFO backend stopped cause=") + form.cause + "\n"))
          << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
      // A clean stop leaves the database checkpointed.
      std::error_code ec;
      const auto wal = std::filesystem::file_size(dir.path / "data" / "pos.db-wal", ec);
      EXPECT_TRUE(ec || wal == 0) << wal;
    }
    // Started again on the same folder: the item answered before the stop is there.
    BackendProcess again;
    again.write_stdin(line);
    ASSERT_TRUE(again.wait_healthy()) << again.read_stderr();
    http_request(kApiPort, http::verb::post, "/api/bootstrap/start", {}, "{}");
    wait_for_login_phase(kApiPort);
    Headers terminal(till_headers.begin(), till_headers.end() - 1);
    auto login = http_request(kApiPort, http::verb::post, "/api/auth/login", terminal,
                              R"({"account":"admin","password":"97531864"})");
    ASSERT_EQ(login.result_int(), 200u) << login.body();
    terminal.emplace_back("X-Session-Token", data_text(boost::json::parse(login.body()), "session_token"));
    auto catalog = http_request(kApiPort, http::verb::post, "/api/catalog/order_entry", terminal, "{}");
    ASSERT_EQ(catalog.result_int(), 200u) << catalog.body();
    EXPECT_NE(catalog.body().find(item_name), std::string::npos) << catalog.body();
    again.close_stdin();
    EXPECT_EQ(again.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace velmora::testing
