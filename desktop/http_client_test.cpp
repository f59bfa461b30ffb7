#include "desktop/http_client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace velmora::desktop {
namespace {

constexpr unsigned short kPort = 41888;
// The child's exit status when it cannot have a network of its own.
constexpr int kNoNamespace = 77;

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

bool loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
  ::close(s);
  return up;
}

// A network of this process's own whose only local port is kPort: any
// connect to 127.0.0.1:kPort, with nothing listening, comes back to itself.
bool network_of_one_port() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return false;
    }
  }
  const std::string range = std::to_string(kPort) + " " + std::to_string(kPort);
  return loopback_up() && write_text("/proc/sys/net/ipv4/ip_local_port_range", range);
}

bool port_free() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return bound;
}

struct Outcome {
  bool ran = false;
  std::string report;  // kind, status, port free after, then the text
};

// Runs the request in a child on such a network; what it reported.
Outcome request_connected_to_itself(const HttpRequest& request) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (!network_of_one_port()) ::_exit(kNoNamespace);
    auto answer = http_request(HttpSettings{std::chrono::seconds(5), std::chrono::seconds(5), {}, {}}, request);
    std::string report = answer.ok() ? "answered " + std::to_string(answer->status)
                                     : std::to_string(static_cast<int>(answer.error().kind)) + " " +
                                           std::to_string(answer.error().status);
    report += port_free() ? " free " : " held ";
    if (!answer.ok()) report += answer.error().text;
    const bool written = ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string report;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return {};
  return {true, report};
}

// A client given the server's port as its own, with nothing listening, is
// connected to itself: the request is refused as if nothing answered (no
// status, a send failure), never sent to itself, and the port is left free
// at once for a server to start on (no TIME_WAIT of that connection).
TEST(HttpClient, AConnectionToItselfIsRefusedAndLeavesThePortFree) {
  const std::string url = "http://127.0.0.1:" + std::to_string(kPort) + "/health";
  const HttpRequest requests[] = {
      {"GET", url, {}, std::nullopt},
      {"POST", url, {{"Content-Type", "application/json"}}, std::string(200'000, 'x')},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method);
    const Outcome outcome = request_connected_to_itself(request);
    if (!outcome.ran) GTEST_SKIP() << "no network namespace of the test's own";
    EXPECT_EQ(outcome.report, "0 0 free error sending request: connection to 127.0.0.1:" + std::to_string(kPort) +
                                  " refused: it came back to itself (nothing listens there)");
  }
}

}  // namespace
}  // namespace velmora::desktop
