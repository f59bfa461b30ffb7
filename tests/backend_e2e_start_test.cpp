// Start-up line, exit statuses and fatal stops of the backend program.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

constexpr std::string_view kBootstrapFailure = "failed to read backend bootstrap: ";

struct BadLine {
  const char* name;
  std::string input;
  std::string expected_tail;  // empty: any reader message
};

TEST(BackendStart, BadStartupLinesStopWithStatus101) {
  PortsLock lock;
  TempDir dir;
  auto payload = bootstrap_payload(dir.path, dir.path);
  auto blank_version = payload;
  blank_version["app_version"] = "   ";
  auto unknown_member = payload;
  unknown_member["extra"] = 1;
  std::string line = bootstrap_line(payload);
  std::string split = line.substr(0, line.size() / 2) + "\n" + line.substr(line.size() / 2);
  const std::vector<BadLine> cases = {
      {"blank app_version", bootstrap_line(blank_version), "missing app_version\n"},
      {"unknown member", bootstrap_line(unknown_member), ""},
      {"payload split over two lines", split, ""},
      {"empty input", "", "EOF while parsing a value at line 1 column 0\n"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    BackendProcess backend;
    backend.write_stdin(bad.input);
    backend.close_stdin();
    EXPECT_EQ(backend.wait_exit(), 101);
    std::string err = backend.read_stderr();
    EXPECT_EQ(err.substr(0, kBootstrapFailure.size()), kBootstrapFailure) << err;
    if (!bad.expected_tail.empty()) {
      EXPECT_TRUE(err.ends_with(bad.expected_tail)) << err;
    }
  }
}

TEST(BackendStart, CrlfLineStartsAndEndOfInputExitsZero) {
  PortsLock lock;
  TempDir dir;
  BackendProcess backend;
  std::string line = bootstrap_line(bootstrap_payload(dir.path, dir.path));
  line.insert(line.size() - 1, "\r");
  backend.write_stdin(line);
  backend.write_stdin("more lines are read and ignored\n");
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  auto health = http_request(41888, http::verb::get, "/health");
  EXPECT_EQ(health.body(), R"({"data":{"status":"ok"},"error":null})");
  EXPECT_EQ(health[http::field::content_type], "application/json");
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
  const std::string out = backend.read_stdout();
  EXPECT_NE(out.find(" INFO backend embedded sql assets ready "), std::string::npos);
  EXPECT_TRUE(out.ends_with(" INFO backend stopped cause=standard_input_closed\n")) << out;
}

// The names of the process's threads.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Freed memory leaves the process only through the allocator's own thread:
// without it (the allocator or its settings lost) a large reply's pages stay.
TEST(BackendStart, AllocatorGivesFreedPagesBackFromItsOwnThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
  PortsLock lock;
  TempDir dir;
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    auto names = thread_names(backend.pid());
    found = std::find(names.begin(), names.end(), "jemalloc_bg_thd") != names.end();
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found);
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
}

TEST(BackendStart, ConsoleInterruptDrainsAndExitsZero) {
  PortsLock lock;
  TempDir dir;
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, std::nullopt)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  backend.send_signal(SIGINT);
  EXPECT_EQ(backend.wait_exit(), 0);
  const std::string out = backend.read_stdout();
  EXPECT_EQ(out.find("ERROR"), std::string::npos);
  EXPECT_TRUE(out.ends_with(" INFO backend stopped cause=interrupt\n")) << out;
}

TEST(BackendStart, TakenPortsStopWithStatus101) {
  PortsLock lock;
  TempDir dir;
  boost::asio::io_context io;
  using tcp = boost::asio::ip::tcp;
  for (unsigned short port : {41888, 41889}) {
    SCOPED_TRACE(port);
    tcp::acceptor taken(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
    EXPECT_EQ(backend.wait_exit(), 101);
    std::string expected = port == 41888 ? "failed to bind backend listener at 127.0.0.1:41888: "
                                         : "failed to bind frontend listener at 127.0.0.1:41889: ";
    EXPECT_EQ(backend.read_stderr().substr(0, expected.size()), expected);
  }
}

TEST(BackendStart, StartupPrunesPreparedExports) {
  PortsLock lock;
  TempDir dir;
  auto export_dir = dir.path / "exports" / "0123456789abcdef0123456789abcdef";
  std::filesystem::create_directories(export_dir);
  std::ofstream(export_dir / "documents.zip") << "zip";
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
  ASSERT_TRUE(backend.wait_healthy());
  EXPECT_FALSE(std::filesystem::exists(export_dir));
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
}

TEST(BackendStart, ContractExportMode) {
  TempDir dir;
  {
    BackendProcess alone({"--export-contracts"});
    EXPECT_EQ(alone.wait_exit(), 101);
    EXPECT_EQ(alone.read_stderr(), "contract export requires an output file\n");
  }
  auto output = dir.path / "new" / "folder" / "contracts.ts";
  BackendProcess exporting({"--export-contracts", output.string(), "ignored"});
  EXPECT_EQ(exporting.wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(output));
  EXPECT_TRUE(std::filesystem::is_regular_file(output.parent_path() / "action-calls.ts"));
  EXPECT_EQ(exporting.read_stdout(), "");
}

}  // namespace
}  // namespace velmora::testing
