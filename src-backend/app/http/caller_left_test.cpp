// A request being served learns when its peer has gone, reset or its socket
// closed while the service still works on it; a peer that shut only its
// sending side is answered.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "app/http/http_server_test_support.hpp"

namespace velmora::app {
namespace {

// What the service saw: 0 while it watches, 1 its peer left, 2 the watch
// ended with the peer still there.
std::atomic<int> seen{0};
std::atomic<int> watching{0};

// Watches the request's peer every 10 ms for up to `query` ms, then answers "stayed".
net::awaitable<Reply> watching_service(RouteRequest& request) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(std::string(request.query)));
  net::steady_timer wait(co_await net::this_coro::executor);
  ++watching;
  while (std::chrono::steady_clock::now() < until) {
    if (request.caller_left && request.caller_left()) {
      seen = 1;
      co_return Reply(plain_text_response(http::status::ok, "left"));
    }
    wait.expires_after(std::chrono::milliseconds(10));
    boost::system::error_code ec;
    co_await wait.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
  seen = 2;
  co_return Reply(plain_text_response(http::status::ok, "stayed"));
}

template <class Done>
bool within(std::chrono::seconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(HttpServer, AServedRequestLearnsWhenItsPeerHasGone) {
  enum class Peer { Resets, ClosesWithAnAnswerUnread, ShutsItsSendingSide, ClosesWithNothingUnread, Stays };
  struct Case {
    std::string_view name;
    Peer peer;
    int watch_ms;
    int seen;
  };
  const Case cases[] = {
      {"resets", Peer::Resets, 20000, 1},
      // Its kernel resets the connection.
      {"closes with an earlier answer unread", Peer::ClosesWithAnAnswerUnread, 20000, 1},
      {"shuts its sending side and reads the answer", Peer::ShutsItsSendingSide, 300, 2},
      // Its FIN is a half-close's, but its socket is let go.
      {"closes with nothing unread", Peer::ClosesWithNothingUnread, 20000, 1},
      {"stays for the answer", Peer::Stays, 300, 2},
  };
  LoopbackListener<watching_service> server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen = 0;
    watching = 0;
    const int fd = connect_loopback(server.port, 0);
    std::string request = "GET /watch?" + std::to_string(c.watch_ms) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    // An answer at once, left unread, before the watched request.
    const int before = c.peer == Peer::ClosesWithAnAnswerUnread ? 1 : 0;
    if (before) request = "GET /watch?0 HTTP/1.1\r\nHost: x\r\n\r\n" + request;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return watching.load() == 1 + before; }));
    if (before) seen = 0;
    if (c.peer == Peer::Resets) {
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    if (c.peer == Peer::ShutsItsSendingSide) ::shutdown(fd, SHUT_WR);
    const bool closes = c.peer == Peer::Resets || c.peer == Peer::ClosesWithAnAnswerUnread ||
                        c.peer == Peer::ClosesWithNothingUnread;
    if (closes) ::close(fd);
    // Well within the watch of those that leave: they are seen as they go.
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return seen.load() != 0; }));
    EXPECT_EQ(seen.load(), c.seen);
    if (c.peer == Peer::Stays || c.peer == Peer::ShutsItsSendingSide) {
      std::string answer;
      char piece[512];
      for (ssize_t n; answer.find("stayed") == std::string::npos &&
                      (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) {
        answer.append(piece, static_cast<std::size_t>(n));
      }
      EXPECT_NE(answer.find("stayed"), std::string::npos) << answer;
    }
    if (!closes) ::close(fd);
  }
}

// A large build: 0 while it runs, 1 its cut set, 2 built whole; the builds
// begun and the newcomers answered.
std::atomic<int> build{0};
std::atomic<int> builds_begun{0};
std::atomic<int> newcomers_answered{0};

// /quick answers at once. Any other target is a large build of the kind its
// path names, running `query` ms unless its cut is set first; once cut, it
// holds its request until a newcomer was answered beside it (10 s at most),
// as a build between its cut points would.
net::awaitable<Reply> building_service(RouteRequest& request) {
  if (request.path == "/quick") {
    ++newcomers_answered;
    co_return Reply(plain_text_response(http::status::ok, "quick"));
  }
  if (auto instead = co_await wait_for_build_room(request, request.path)) co_return std::move(*instead);
  ++builds_begun;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(std::string(request.query)));
  net::steady_timer wait(co_await net::this_coro::executor);
  auto pause = [&]() -> net::awaitable<void> {
    wait.expires_after(std::chrono::milliseconds(10));
    boost::system::error_code ec;
    co_await wait.async_wait(net::redirect_error(net::use_awaitable, ec));
  };
  while (std::chrono::steady_clock::now() < until) {
    if (request.caller_cut && request.caller_cut->load()) {
      const int answered = newcomers_answered.load();
      build = 1;
      const auto held_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (newcomers_answered.load() == answered && std::chrono::steady_clock::now() < held_until) co_await pause();
      co_return Reply(plain_text_response(http::status::ok, "cut"));
    }
    co_await pause();
  }
  build = 2;
  co_return Reply(plain_text_response(http::status::ok, "built"));
}

std::string read_until(int fd, std::string_view text) {
  std::string answer;
  char piece[512];
  for (ssize_t n; answer.find(text) == std::string::npos && (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) {
    answer.append(piece, static_cast<std::size_t>(n));
  }
  return answer;
}

// Beside a table of one place: a large build whose caller has gone is cut
// and its connection leaves the table while the build still runs, so a
// newcomer is answered; a caller that only shut its sending side, or stays,
// gets its build whole.
TEST(HttpServer, ALargeBuildWhoseCallerLeftIsCutAndItsPlaceGivenBack) {
  enum class Peer { Resets, ClosesWithNothingUnread, ShutsItsSendingSide, Stays };
  struct Case {
    std::string_view name;
    Peer peer;
    int build_ms;
    int build;
  };
  const Case cases[] = {
      {"resets", Peer::Resets, 20000, 1},
      {"closes with nothing unread", Peer::ClosesWithNothingUnread, 20000, 1},
      {"shuts its sending side and reads the answer", Peer::ShutsItsSendingSide, 300, 2},
      {"stays for the answer", Peer::Stays, 300, 2},
  };
  ServerLimits limits;
  limits.max_connections = 1;
  LoopbackListener<building_service> server(limits);
  int kind = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build = 0;
    const int begun = builds_begun.load();
    const int fd = connect_loopback(server.port, 0);
    // A kind of its own each time: its first build.
    const std::string request = "GET /sheet" + std::to_string(++kind) + "?" + std::to_string(c.build_ms) +
                                " HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: t1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    if (c.peer == Peer::Resets) {
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    if (c.peer == Peer::ShutsItsSendingSide) ::shutdown(fd, SHUT_WR);
    const bool leaves = c.peer == Peer::Resets || c.peer == Peer::ClosesWithNothingUnread;
    if (leaves) {
      // Its build has its place before its caller goes.
      ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return builds_begun.load() > begun; }));
      ::close(fd);
    }
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return build.load() != 0; }));
    EXPECT_EQ(build.load(), c.build);
    if (leaves) {
      // The cut build still holds its request: the newcomer has its place.
      const int newcomer = connect_loopback(server.port, 0);
      const std::string quick = "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n";
      ASSERT_EQ(::send(newcomer, quick.data(), quick.size(), MSG_NOSIGNAL), static_cast<ssize_t>(quick.size()));
      EXPECT_NE(read_until(newcomer, "quick").find("quick"), std::string::npos);
      ::close(newcomer);
    } else {
      EXPECT_NE(read_until(fd, "built").find("built"), std::string::npos);
      ::close(fd);
    }
  }
}

}  // namespace
}  // namespace velmora::app
