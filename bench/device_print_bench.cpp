// A 64 KiB raw print to a loopback network printer through the shell's line
// mode, one call at a time. Prints p50/p99 (target: p99 under 10 ms).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/object.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell_test_support.hpp"

// Acts as both the printer and the page. A thread listens on loopback and drains whatever arrives,
// while the main thread sends the same print call to a shell process and times each answer. Once
// the shell is gone, the listener is shut down, the thread joined and the received total printed.
// A failed print stops the timing and makes the exit status 1, but still goes through that
// shutdown.
int main() {
  using clock = std::chrono::steady_clock;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is still zero, so the kernel picks a free one; getsockname then reads
  // it back for the print call.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 64) != 0) return 1;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  std::atomic<std::size_t> received{0};
  std::thread printer([&] {
    std::vector<char> buf(1 << 16);
    // Serves one connection at a time until the sender closes it. The loop ends when accept fails,
    // which the shutdown of fd below brings about.
    for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) {
      for (ssize_t n; (n = ::read(c, buf.data(), buf.size())) > 0;) received += static_cast<std::size_t>(n);
      ::close(c);
    }
  });

  std::string bytes(64 * 1024, '\0');
  // Bytes run 7, 138, 13 and so on. As 131 is odd, each stretch of 256 holds every byte value
  // once, including zeros and control codes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
  // 65,536 bytes encode to 4 * 21,846 = 87,384 characters. The extra one is for the terminating
  // zero that EVP_EncodeBlock writes but does not count, and the resize drops it.
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      static_cast<int>(bytes.size()))));
  const boost::json::value args = boost::json::object{
      {"payload", boost::json::object{{"bytes_base64", b64},
                                      {"connection", boost::json::object{{"printer_connection_type", "tcp"},
                                                                         {"printer_connection_host", "127.0.0.1"},
                                                                         {"printer_connection_port", port}}}}}};

  velmora::desktop::testing::TempDir home;
  int rc = 0;
  {
    // The inner scope destroys the shell before the listener is shut down.
    velmora::desktop::testing::ShellProcess shell(home.path);
    for (int i = 0; i < 50; ++i) shell.call("execute_device_print", args);  // warm-up
    std::vector<double> ms;
    for (int i = 0; i < 1000; ++i) {
      auto t0 = clock::now();
      auto r = shell.call("execute_device_print", args);
      ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
      // Checked after the time is taken, so the inspection costs nothing in the figures.
      if (!r.is_object() || !r.as_object().contains("resolve") || !r.at("resolve").at("error").is_null()) {
        std::printf("print failed\n");
        rc = 1;
        break;
      }
    }
    if (rc == 0) {
      std::sort(ms.begin(), ms.end());
      const double p99 = ms[ms.size() * 99 / 100];
      std::printf("execute_device_print 64 KiB tcp  p50 %.3f ms  p99 %.3f ms  target 10.0 ms  %s\n", ms[ms.size() / 2],
                  p99, p99 < 10.0 ? "ok" : "OVER");
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  // Joining before the close keeps the thread from calling accept on a descriptor that is already
  // closed.
  printer.join();
  ::close(fd);
  // The total includes the 50 warm-up prints as well as the timed ones.
  std::printf("printer received %zu bytes\n", received.load());
  return rc;
}
