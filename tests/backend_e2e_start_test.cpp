// Start-up line, exit statuses and fatal stops of the backend program.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

constexpr std::string_view kBootstrapFailure = "failed to read backend bootstrap: ";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// A socket connected from 127.0.0.1:`port` to itself (simultaneous open on
// loopback), given the port by its connect as a client reconnecting while
// nothing listens is now and then; -1 when it cannot be made. Changes the
// network's port range for that connect: on a network of the test's own only.
int connection_to_itself(unsigned short port) {
  constexpr const char* kRange = "/proc/sys/net/ipv4/ip_local_port_range";
  std::ifstream in(kRange);
  std::string range;
  std::getline(in, range);
  if (!write_proc(kRange, std::to_string(port) + " " + std::to_string(port))) return -1;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  write_proc(kRange, range);
  if (!connected) ::close(s);
  return connected ? s : -1;
}

// Closes with a reset: no TIME_WAIT left behind.
void reset(int s) {
  const linger now{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(s);
}

// Whether a connect can be confined to one local port (Linux 6.3).
bool connects_confined_to_a_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const std::uint32_t range = 41888u | (41888u << 16);
  const bool confined = ::setsockopt(s, IPPROTO_IP, 51 /* IP_LOCAL_PORT_RANGE */, &range, sizeof range) == 0;
  ::close(s);
  return confined;
}

constexpr int kNoNamespace = 77;

// Runs `body` in a child on a network of its own (its ports and no one
// else's connections); what it wrote on its pipe, or nullopt without such a
// network.
template <typename Body>
std::optional<std::string> on_network_of_its_own(Body body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::alarm(60);
    if (!enter_private_network()) ::_exit(kNoNamespace);
    const std::string report = body();
    const bool written = ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string report;
  char chunk[1024];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return report;
}

// A port held by a client's connection of it to itself: a hold of a moment
// (reset after a second) or one already closed (TIME_WAIT, which only the
// kernel ends, after a minute) is waited for or cleared and the backend
// starts; one kept open refuses the start after a few seconds, naming it.
TEST(BackendStart, APortHeldByAConnectionOfItselfIsWaitedForOrNamed) {
  enum class Hold { ResetAfterASecond, Closed, KeptOpen };
  struct Case {
    const char* name;
    unsigned short port;
    Hold hold;
    std::string expected;  // "healthy", or the status and standard error
  };
  const std::string held = "Address already in use (held by a connection of the port to itself)\n";
  const std::string closed = connects_confined_to_a_port()
                                 ? std::string("healthy")
                                 : "101 failed to bind backend listener at 127.0.0.1:41888: " + held;
  const Case cases[] = {
      {"API port, reset after a second", 41888, Hold::ResetAfterASecond, "healthy"},
      {"pages' port, reset after a second", 41889, Hold::ResetAfterASecond, "healthy"},
      {"API port, closed", 41888, Hold::Closed, closed},
      {"API port, kept open", 41888, Hold::KeptOpen,
       "101 failed to bind backend listener at 127.0.0.1:41888: " + held},
      {"pages' port, kept open", 41889, Hold::KeptOpen,
       "101 failed to bind frontend listener at 127.0.0.1:41889: " + held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = on_network_of_its_own([&c] {
      TempDir dir;
      const int self = connection_to_itself(c.port);
      if (self < 0) return std::string("no connection to itself: ") + std::strerror(errno);
      std::thread resetting;
      if (c.hold == Hold::Closed) ::close(self);
      if (c.hold == Hold::ResetAfterASecond) {
        resetting = std::thread([self] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          reset(self);
        });
      }
      BackendProcess backend;
      backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
      std::string outcome;
      if (backend.wait_healthy()) {
        outcome = "healthy";
        backend.close_stdin();
        backend.wait_exit();
      } else {
        outcome = std::to_string(backend.wait_exit()) + " " + backend.read_stderr();
      }
      if (resetting.joinable()) resetting.join();
      if (c.hold == Hold::KeptOpen) reset(self);
      return outcome;
    });
    if (!report) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(*report, c.expected);
  }
}

// A start refused for its port leaves the data folder as it found it: one
// it made is gone (its parents made with it too), one that was there stays;
// the lock file's pid is emptied as the refused backend ends.
TEST(BackendStart, AStartRefusedForItsPortLeavesNoFolderItMade) {
  namespace fs = std::filesystem;
  PortsLock lock;
  boost::asio::io_context io;
  using tcp = boost::asio::ip::tcp;
  tcp::acceptor taken(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 41888));
  TempDir dir;
  fs::create_directories(dir.path / "there");
  struct Case {
    const char* name;
    fs::path data;
    fs::path first_made;  // empty: the folder was there
  };
  const Case cases[] = {
      {"a folder not yet made", dir.path / "new" / "data", dir.path / "new"},
      {"an empty folder", dir.path / "there", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(c.data, dir.path)));
    EXPECT_EQ(backend.wait_exit(), 101);
    EXPECT_EQ(backend.read_stderr(), "failed to bind backend listener at 127.0.0.1:41888: Address already in use\n");
    if (!c.first_made.empty()) {
      EXPECT_FALSE(fs::exists(c.first_made));
    } else {
      EXPECT_TRUE(fs::is_directory(c.data));
      EXPECT_EQ(read_text(c.data / "backend.lock"), "");
    }
  }
}

// backend.lock names the backend serving the folder, and nothing once it ended.
TEST(BackendStart, TheLockFileHoldsThePidOfTheServingBackendOnly) {
  PortsLock lock;
  TempDir dir;
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  EXPECT_EQ(read_text(dir.path / "backend.lock"), std::to_string(backend.pid()) + "\n");
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
  EXPECT_EQ(read_text(dir.path / "backend.lock"), "");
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

// Polls one of the program's outputs until it holds `text` (10 s at most).
bool wait_for_output(BackendProcess& backend, std::string (BackendProcess::*read)(), const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if ((backend.*read)().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool wait_for_stderr(BackendProcess& backend, const std::string& text) {
  return wait_for_output(backend, &BackendProcess::read_stderr, text);
}

// Starts `second` with `line` on `data`, which `first` serves: the waiting
// line it says at once, empty when it said none.
std::string start_behind(BackendProcess& first, BackendProcess& second, const std::string& line,
                         const std::filesystem::path& data) {
  second.write_stdin(line);
  const std::string waiting =
      "waiting for another backend on data folder " + data.string() + " (pid " + std::to_string(first.pid()) + ")\n";
  return wait_for_stderr(second, waiting) ? waiting : std::string();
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
    const std::string waiting = start_behind(first, second, line, data);
    ASSERT_FALSE(waiting.empty()) << second.read_stderr();
    EXPECT_EQ(second.wait_exit_within(std::chrono::milliseconds(0)), std::nullopt);
    first.close_stdin();
    EXPECT_EQ(first.wait_exit(), 0);
    ASSERT_TRUE(second.wait_healthy()) << second.read_stderr();
    second.close_stdin();
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.read_stderr(), waiting);
  }
}

// A shop moved away while a second backend waited for it (as a user does to
// put a backup in its place): with no shop at the path then, the waiting
// start is refused saying so, and makes no folder there.
TEST(BackendStart, AShopMovedAwayWhileAStartWaitedIsNeverReplacedByANewOne) {
  namespace fs = std::filesystem;
  PortsLock lock;
  TempDir dir;
  const fs::path shop = dir.path / "shop";
  const std::string line = bootstrap_line(bootstrap_payload(shop, std::nullopt));
  BackendProcess first;
  first.write_stdin(line);
  ASSERT_TRUE(first.wait_healthy()) << first.read_stderr();
  BackendProcess second;
  const std::string waiting = start_behind(first, second, line, shop);
  ASSERT_FALSE(waiting.empty()) << second.read_stderr();
  fs::rename(shop, dir.path / "shop-away");
  first.close_stdin();
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_EQ(second.wait_exit_within(std::chrono::seconds(30)), std::optional<int>(101));
  EXPECT_EQ(second.read_stderr(), waiting + "failed to lock the data folder: data folder " + shop.string() +
                                      " was moved away while this start waited for it, and no shop is at that "
                                      "path now\n");
  EXPECT_FALSE(fs::exists(shop));
  EXPECT_EQ(read_text(dir.path / "shop-away" / "backend.lock"), "");
}

// A port held by a connection from it to a listener of the test's own: a
// start waits for it (up to 5 s) until it is let go.
class ConnectionFromPort {
 public:
  explicit ConnectionFromPort(unsigned short port)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        client_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof to;
    sockaddr_in from = to;
    from.sin_port = htons(port);
    held_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&to), &length) == 0 &&
            ::bind(client_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::connect(client_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~ConnectionFromPort() { let_go(); }
  ConnectionFromPort(const ConnectionFromPort&) = delete;
  ConnectionFromPort& operator=(const ConnectionFromPort&) = delete;

  bool held() const { return held_; }
  // Reset: the port is free at once, no TIME_WAIT left.
  void let_go() {
    if (client_ >= 0) reset(client_);
    if (listener_ >= 0) ::close(listener_);
    client_ = listener_ = -1;
  }

 private:
  int listener_;
  int client_;
  bool held_ = false;
};

constexpr std::string_view kPortWaitLine = " WARN listener port held, waiting for it ";

// A stop while the start waits for a held port ends it at once as a start
// refused there: the folders it made removed, backend.lock emptied, a log
// line and a status of its own.
TEST(BackendStart, AStopDuringThePortWaitEndsTheStartAsARefusedOne) {
  namespace fs = std::filesystem;
  PortsLock lock;
  struct Case {
    const char* name;
    int signal;  // 0: standard input closed
    const char* cause;
    bool folder_there;
  };
  const Case cases[] = {
      {"SIGTERM, a new folder", SIGTERM, "terminate", false},
      {"SIGINT, a new folder", SIGINT, "interrupt", false},
      {"SIGHUP, a new folder", SIGHUP, "hangup", false},
      {"standard input closed, a new folder", 0, "standard_input_closed", false},
      {"SIGTERM, a folder that was there", SIGTERM, "terminate", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A network of its own: no closed connection of an earlier test on the port.
    const auto report = on_network_of_its_own([&c] {
      ConnectionFromPort held(41888);
      if (!held.held()) return std::string("port not held: ") + std::strerror(errno);
      TempDir dir;
      const fs::path data = c.folder_there ? dir.path / "there" : dir.path / "new" / "data";
      if (c.folder_there) {
        fs::create_directories(data);
        std::ofstream(data / "note.txt") << "kept";
      }
      BackendProcess backend;
      backend.write_stdin(bootstrap_line(bootstrap_payload(data, dir.path)));
      if (!wait_for_output(backend, &BackendProcess::read_stdout, std::string(kPortWaitLine))) {
        return "never waited: " + backend.read_stdout();
      }
      if (c.signal != 0) {
        backend.send_signal(c.signal);
      } else {
        backend.close_stdin();
      }
      // Well within the port wait's 5 s.
      const auto status = backend.wait_exit_within(std::chrono::seconds(2));
      std::string report = (status ? std::to_string(*status) : std::to_string(backend.wait_exit()) + " late") + "\n";
      const std::string out = backend.read_stdout();
      const std::string line = std::string(" WARN backend start stopped before serving cause=") + c.cause + "\n";
      report += (out.ends_with(line) ? std::string("logged\n") : "not logged: " + out) + backend.read_stderr();
      if (c.folder_there) {
        report += "backend.lock \"" + read_text(data / "backend.lock") + "\", note \"" + read_text(data / "note.txt") + "\"";
      } else {
        report += fs::exists(dir.path / "new") ? "folders made left" : "no folder made left";
      }
      return report;
    });
    if (!report) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(*report, std::string("102\nlogged\n") +
                           (c.folder_there ? "backend.lock \"\", note \"kept\"" : "no folder made left"));
  }
}

// Closes the shop's side first: it is left in TIME_WAIT, as a stopped
// backend's connections are.
void close_as_the_shop(int listener) {
  std::vector<std::pair<int, int>> pairs;
  sockaddr_in to{};
  socklen_t length = sizeof to;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&to), &length);
  for (int i = 0; i < 8; ++i) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(client);
      continue;
    }
    pairs.emplace_back(client, ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  }
  for (const auto& [client, served] : pairs) ::close(served);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& [client, served] : pairs) ::close(client);
}

// The port's own closed connections (a stopped backend's, in TIME_WAIT for
// a minute) are not what holds it: a start refused for an open connection
// from the port names that connection, in its wait's log line and in its
// refusal.
TEST(BackendStart, APortHeldBesideItsClosedConnectionsNamesTheOpenOne) {
  const auto report = on_network_of_its_own([] {
    const int one = 1, none = 0;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(41888);
    const int shop = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(shop, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(shop, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(shop, 16) != 0) {
      return std::string("no shop listener: ") + std::strerror(errno);
    }
    close_as_the_shop(shop);
    ::close(shop);
    // A connection from the port to a listener of the test's own, bound
    // beside the leftovers, then holding the port against any other bind.
    sockaddr_in to = at;
    to.sin_port = 0;
    socklen_t length = sizeof to;
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(peer, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || ::listen(peer, 1) != 0 ||
        ::getsockname(peer, reinterpret_cast<sockaddr*>(&to), &length) != 0 ||
        ::bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::connect(held, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &none, sizeof none) != 0) {
      return std::string("port not held: ") + std::strerror(errno);
    }
    const std::string holder = "a connection to 127.0.0.1:" + std::to_string(ntohs(to.sin_port));
    TempDir dir;
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path / "data", dir.path)));
    const int status = backend.wait_exit();
    std::string report = std::to_string(status) + " " + backend.read_stderr();
    const std::string out = backend.read_stdout();
    const auto wait = out.find(kPortWaitLine);
    const std::string line = wait == std::string::npos ? out : out.substr(wait, out.find('\n', wait) - wait);
    report += line.find(" held_by=" + holder + " ") != std::string::npos ? "logged" : "logged: " + line;
    reset(held);
    ::close(peer);
    return report == "101 failed to bind backend listener at 127.0.0.1:41888: Address already in use (held by " +
                         holder + ")\nlogged"
               ? std::string("named")
               : report;
  });
  if (!report) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*report, "named");
}

// Two starts on two new folders, the second while the first is still on its
// way from its ports to serving (stale render folders to remove): both may
// bind a port none listens on yet. One serves; the other is refused at its
// port before it wrote anything, and leaves none of the folders it made.
TEST(BackendStart, OfTwoStartsAtOnceTheOneRefusedAtItsPortLeavesNoFolderItMade) {
  namespace fs = std::filesystem;
  PortsLock lock;
  TempDir dir;
  const fs::path stale = dir.path / "tmp" / "velmora-pdf-stale";
  fs::create_directories(stale);
  for (int i = 0; i < 30'000; ++i) std::ofstream(stale / std::to_string(i));
  const fs::path tops[] = {dir.path / "a", dir.path / "b"};
  std::optional<BackendProcess> starts[2];
  {
    Environment env({{"TMPDIR", (dir.path / "tmp").c_str()}});
    starts[0].emplace();
  }
  starts[0]->write_stdin(bootstrap_line(bootstrap_payload(tops[0] / "data", std::nullopt)));
  ASSERT_TRUE(wait_for_output(*starts[0], &BackendProcess::read_stdout, " INFO backend embedded sql assets ready "));
  starts[1].emplace();
  starts[1]->write_stdin(bootstrap_line(bootstrap_payload(tops[1] / "data", std::nullopt)));
  int refused = -1;
  for (int i = 0; i < 200 && refused < 0; ++i) {
    for (int k = 0; k < 2 && refused < 0; ++k) {
      if (starts[k]->wait_exit_within(std::chrono::milliseconds(25))) refused = k;
    }
  }
  ASSERT_GE(refused, 0) << "neither start was refused";
  EXPECT_EQ(starts[refused]->wait_exit(), 101);
  EXPECT_EQ(starts[refused]->read_stderr(),
            "failed to bind backend listener at 127.0.0.1:41888: Address already in use\n");
  EXPECT_FALSE(fs::exists(tops[refused])) << "refused: start " << refused;
  BackendProcess& served = *starts[1 - refused];
  ASSERT_TRUE(served.wait_healthy()) << served.read_stderr();
  served.close_stdin();
  EXPECT_EQ(served.wait_exit(), 0);
  EXPECT_TRUE(fs::is_directory(tops[1 - refused] / "data"));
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
      auto status = backend.wait_exit_within(std::chrono::seconds(30));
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

// The staged copies of a certificate import cut short (a copy of the whole
// PKCS#12, its key inside) are removed by the next start; nothing else of the
// certificate's folder is.
TEST(BackendStart, StartupRemovesTheCopiesOfACertificateImportCutShort) {
  PortsLock lock;
  TempDir dir;
  const auto folder = dir.path / "verifactu";
  std::filesystem::create_directories(folder);
  const std::string copy = "verifactu-certificate.p12.import-0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  for (const auto& name : {std::string("verifactu-certificate.p12"), std::string("verifactu-certificate.p12.previous"),
                           copy, copy + ".tmp-9a8b7c6d5e4f"})
    std::ofstream(folder / name) << "pkcs12";
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(dir.path, dir.path)));
  ASSERT_TRUE(backend.wait_healthy());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"verifactu-certificate.p12", "verifactu-certificate.p12.previous"}));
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
