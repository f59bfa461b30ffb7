// Start-up line, exit statuses and fatal stops of the backend program.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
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

// Another process holding the data folder (a backend still ending on it):
// the start waits for it, then refuses to clean up or serve beside it.
TEST(BackendStart, ADataFolderHeldByAnotherProcessStopsTheStartWithStatus101) {
  PortsLock lock;
  TempDir dir;
  const int held = ::open((dir.path / "backend.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  {
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
    EXPECT_EQ(backend.wait_exit(), 101);
    const std::string folder = dir.path.string();
    EXPECT_EQ(backend.read_stderr(),
              "waiting for another backend on data folder " + folder + " (pid " + std::to_string(::getpid()) + ")\n" +
                  "failed to lock the data folder: data folder " + folder + " is in use by another backend process\n");
  }
  ::close(held);
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
}

// Polls the program's standard error until it holds `text` (10 s at most).
bool wait_for_stderr(BackendProcess& backend, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (backend.read_stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A running backend keeps its folder whatever happens to the lock file (the
// folder absent at its start): a second one says at once that it waits, and
// for which, and serves only once the first has ended.
TEST(BackendStart, ASecondBackendOnTheFolderWaitsForTheFirstWhateverHappensToTheLockFile) {
  namespace fs = std::filesystem;
  PortsLock lock;
  struct Form {
    const char* name;
    void (*change)(const fs::path& lock_file);
  };
  const Form forms[] = {
      {"lock file deleted", [](const fs::path& file) { fs::remove(file); }},
      {"lock file replaced by a directory",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    TempDir dir;
    const fs::path data = dir.path / "data";
    const std::string line = bootstrap_line(bootstrap_payload(data, std::nullopt));
    BackendProcess first;
    first.write_stdin(line);
    ASSERT_TRUE(first.wait_healthy()) << first.read_stderr();
    form.change(data / "backend.lock");
    BackendProcess second;
    second.write_stdin(line);
    const std::string waiting =
        "waiting for another backend on data folder " + data.string() + " (pid " + std::to_string(first.pid()) + ")\n";
    ASSERT_TRUE(wait_for_stderr(second, waiting)) << second.read_stderr();
    EXPECT_EQ(second.wait_exit_within(std::chrono::milliseconds(0)), std::nullopt);
    first.close_stdin();
    EXPECT_EQ(first.wait_exit(), 0);
    ASSERT_TRUE(second.wait_healthy()) << second.read_stderr();
    second.close_stdin();
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.read_stderr(), waiting);
  }
}

// Each whole-number setting and the largest value it takes.
struct Setting {
  const char* name;
  std::uint64_t most;
};

constexpr std::uint64_t kDay = 86'400'000;
const std::vector<Setting> kSettings = {
    {"VELMORA_HTTP_HEADER_TIMEOUT_MS", kDay},
    {"VELMORA_HTTP_IDLE_TIMEOUT_MS", kDay},
    {"VELMORA_HTTP_REQUEST_TIMEOUT_MS", kDay},
    {"VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS", kDay},
    {"VELMORA_HTTP_BODY_TIME_CAP_MS", kDay},
    {"VELMORA_HTTP_FULL_WINDOW_AGE_MS", kDay},
    {"VELMORA_HTTP_REPLY_BUILD_WAIT_MS", kDay},
    {"VELMORA_HTTP_MAX_CONNECTIONS", 1u << 20},
    {"VELMORA_HTTP_REPLY_BUDGET_BYTES", std::uint64_t{1} << 40},
    {"VELMORA_HTTP_SEND_BUFFER_BYTES", 1u << 30},
    {"VELMORA_HTTP_BODY_FLOOR_RATE", std::uint64_t{1} << 32},
    {"VELMORA_HTTP_TERMINAL_SHARE_PERCENT", 100},
    {"VELMORA_WS_PER_TERMINAL", 1u << 20},
    {"VELMORA_WS_MAX_CHANNELS", 1u << 20},
    {"VELMORA_WS_OPEN_BURST", 1'000'000},
    {"VELMORA_WS_OPENS_PER_MINUTE", 60'000'000},
    {"VELMORA_WS_FRAMES_PER_SECOND", 1'000'000},
    {"VELMORA_WS_BYTES_PER_SECOND", 1u << 30},
    {"VELMORA_LOG_QUEUE_LINES", 1u << 24},
    {"VELMORA_LOG_RATE_LINES", std::uint64_t{1} << 32},
    {"VELMORA_LOG_RATE_BYTES", std::uint64_t{1} << 40},
    {"VELMORA_LOG_RATE_CREDENTIALED_BYTES", std::uint64_t{1} << 40},
    {"VELMORA_WAL_IDLE_CHECKPOINT_MS", kDay},
    {"VELMORA_GARMENT_PHOTO_MIN_FREE_BYTES", std::numeric_limits<std::uint64_t>::max()},
    {"VELMORA_FISCAL_EXCHANGE_DEADLINE_MS", 180'000},
    {"VELMORA_HOST_AGENT_SECOND_MS", 1000},
};

TEST(BackendStart, SettingsItCannotTakeStopTheStartWithStatus101) {
  PortsLock lock;
  TempDir dir;
  const std::string line = bootstrap_line(bootstrap_payload(dir.path, dir.path));
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    const bool all = setting.most == std::numeric_limits<std::uint64_t>::max();
    const std::string past = all ? "18446744073709551617" : std::to_string(setting.most + 1);
    for (const std::string value : {"0", "abc", "-5", "2.5", " 1", "1 ", "+1", "", "18446744073709551616", past.c_str()}) {
      SCOPED_TRACE("value \"" + value + "\"");
      Environment env({{setting.name, value.c_str()}});
      BackendProcess backend;
      backend.write_stdin(line);
      auto status = backend.wait_exit_within(std::chrono::seconds(3));
      if (!status) {
        ADD_FAILURE() << "started with it";
        backend.close_stdin();
        backend.wait_exit();
        break;  // the next values of this setting would only repeat it
      }
      EXPECT_EQ(*status, 101);
      EXPECT_EQ(backend.read_stderr(), "failed to read backend settings: " + std::string(setting.name) + "=\"" + value +
                                           "\" is not a whole number from 1 to " + std::to_string(setting.most) + "\n");
      EXPECT_EQ(backend.read_stdout(), "");
    }
  }
}

TEST(BackendStart, StartLineGivesTheConnectionSettingsInForce) {
  PortsLock lock;
  TempDir dir;
  // Each a step off its default; the bounds themselves once.
  const std::vector<std::pair<const char*, std::string>> values = {
      {"VELMORA_HTTP_HEADER_TIMEOUT_MS", "10001"},     {"VELMORA_HTTP_IDLE_TIMEOUT_MS", std::to_string(kDay)},
      {"VELMORA_HTTP_REQUEST_TIMEOUT_MS", "30001"},    {"VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS", "30001"},
      {"VELMORA_HTTP_BODY_TIME_CAP_MS", "3600001"},    {"VELMORA_HTTP_FULL_WINDOW_AGE_MS", "30001"},
      {"VELMORA_HTTP_REPLY_BUILD_WAIT_MS", "1"},       {"VELMORA_HTTP_MAX_CONNECTIONS", "300"},
      {"VELMORA_HTTP_REPLY_BUDGET_BYTES", "268435457"}, {"VELMORA_HTTP_SEND_BUFFER_BYTES", "98305"},
      {"VELMORA_HTTP_CREDENTIALED_SEND_BUFFER_BYTES", "2097153"}, {"VELMORA_HTTP_RAISED_SEND_TOTAL_BYTES", "0"},
      {"VELMORA_HTTP_BODY_FLOOR_RATE", "4294967296"},  {"VELMORA_HTTP_TERMINAL_SHARE_PERCENT", "100"},
      {"VELMORA_WS_PER_TERMINAL", "5"},                {"VELMORA_WS_MAX_CHANNELS", "100"},
      {"VELMORA_WS_OPEN_BURST", "1000000"},            {"VELMORA_WS_OPENS_PER_MINUTE", "61"},
      {"VELMORA_WS_FRAMES_PER_SECOND", "65"},          {"VELMORA_WS_BYTES_PER_SECOND", "262145"},
      {"VELMORA_LOG_QUEUE_LINES", "8193"},             {"VELMORA_LOG_RATE_LINES", "21"},
      {"VELMORA_LOG_RATE_BYTES", "16385"},             {"VELMORA_LOG_RATE_CREDENTIALED_BYTES", "8193"},
      {"VELMORA_WAL_IDLE_CHECKPOINT_MS", "30001"},     {"VELMORA_GARMENT_PHOTO_MIN_FREE_BYTES", "536870913"},
      {"VELMORA_FISCAL_EXCHANGE_DEADLINE_MS", "150001"}, {"VELMORA_HOST_AGENT_SECOND_MS", "999"},
  };
  std::vector<std::unique_ptr<Environment>> env;
  for (const auto& [name, value] : values) env.push_back(std::make_unique<Environment>(std::initializer_list<std::pair<const char*, const char*>>{{name, value.c_str()}}));
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
  const std::string out = backend.read_stdout();
  const auto at = out.find(" INFO connection settings ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at) + " ";
  for (const auto& [name, value] : values) {
    std::string field = std::string(name).substr(std::string_view("VELMORA_").size());
    for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(line.find(" " + field + "=" + value + " "), std::string::npos) << field << " in " << line;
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
