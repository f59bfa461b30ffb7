#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/http/http_server.hpp"
#include "app/http/http_server_shared.hpp"
#include "app/http/http_server_test_support.hpp"
#include "app/http/http_upgrade.hpp"
#include "app/http/http_wire.hpp"
#include "app/http/reply_file.hpp"
#include "app/http/socket_acked.hpp"
#include "app/process/runtime.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return out;
}

// /big answers a few megabytes, /small a short text, /echo the body it
// reads within 16 bytes ("too large" over it), /echo-large the same within
// four times the default body limit, /echo-huge within a limit whose whole
// time is a day; /stream-huge streams within that limit, its sink taking
// 700 ms over a piece "slow"; /hold answers after two seconds;
// /upgrade leaves the server and holds the connection until the peer ends it;
// /file?<path> answers the file at the path, read as it is sent.
// /signed?<terminal> answers as /small, its request showing the credentials
// its route needs, those of the terminal named ("till" without one).
// /sized?<n> answers n MiB, its request showing the credentials of the
// terminal its X-Terminal-ID names, when it names one; /built-held builds
// 4 MiB on the blocking pool and holds its place in the reply budget there
// until `built_held_release` is set; /signed-held?<terminal> shows that
// terminal's credentials, then answers as /small once
// `signed_held_release` is set (counted in `signed_holding` meanwhile).
std::atomic<bool> built_held_release{false};
std::atomic<bool> signed_held_release{false};
std::atomic<int> signed_holding{0};

net::awaitable<Reply> test_service(RouteRequest& request) {
  if (request.path == "/signed") {
    request.credentials_shown(request.query.empty() ? std::string_view("till") : request.query);
    co_return Reply(plain_text_response(http::status::ok, "small"));
  }
  if (request.path == "/signed-held") {
    request.credentials_shown(request.query);
    ++signed_holding;
    net::steady_timer wait(co_await net::this_coro::executor);
    for (int i = 0; i < 2000 && !signed_held_release; ++i) {
      wait.expires_after(std::chrono::milliseconds(10));
      boost::system::error_code ec;
      co_await wait.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
    --signed_holding;
    co_return Reply(plain_text_response(http::status::ok, "small"));
  }
  if (request.path == "/sized") {
    if (auto terminal = request.http.find("X-Terminal-ID"); terminal != request.http.end()) {
      request.credentials_shown(terminal->value());
    }
    co_return Reply(plain_text_response(http::status::ok, pattern(std::stoul(std::string(request.query)) << 20)));
  }
  if (request.path == "/built-held") {
    // Named before the co_await: g++ 12 destroys an inline lambda there twice.
    auto build = [hold = request.hold_reply_bytes] {
      std::string body = pattern(4 << 20);
      auto held = hold(body.size(), 0, std::nullopt);
      for (int i = 0; i < 500 && !built_held_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return std::pair{std::move(body), std::move(held)};
    };
    auto built = co_await run_blocking(std::move(build));
    Reply reply(plain_text_response(http::status::ok, std::move(built.first)));
    reply.held = std::move(built.second);
    co_return reply;
  }
  if (request.path == "/reserved") {
    // A build of `query` MiB that waits for its room first.
    if (auto instead = co_await wait_for_build_room(request, "reserved")) co_return std::move(*instead);
    auto build = [hold = request.hold_reply_bytes, mib = std::stoul(std::string(request.query))] {
      std::string body = pattern(mib << 20);
      auto held = hold(body.size(), 0, std::nullopt);
      return std::pair{std::move(body), std::move(held)};
    };
    auto built = co_await run_blocking(std::move(build));
    Reply reply(plain_text_response(http::status::ok, std::move(built.first)));
    reply.held = std::move(built.second);
    co_return reply;
  }
  if (request.path == "/big") co_return Reply(plain_text_response(http::status::ok, pattern(4 << 20)));
  if (request.path == "/file") {
    auto file = open_reply_file(std::string(request.query));
    if (!file) co_return Reply(plain_text_response(http::status::not_found, file.error().message()));
    Reply reply(HttpResponse{http::status::ok, 11});
    reply.message.set(http::field::content_type, "text/plain; charset=utf-8");
    reply.body_file = std::move(file).value();
    co_return reply;
  }
  if (request.path == "/echo" || request.path == "/echo-large") {
    BodyRead outcome = co_await request.read_body(request.path == "/echo" ? 16 : 4 * kDefaultBodyLimit);
    if (outcome == BodyRead::Failed) co_return Reply{};
    if (outcome == BodyRead::TooLarge) co_return Reply(plain_text_response(http::status::payload_too_large, "too large"));
    co_return Reply(plain_text_response(http::status::ok, request.http.body()));
  }
  if (request.path == "/echo-huge" || request.path == "/stream-huge") {
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
    std::string seen;
    auto sink = [&](std::string_view piece) -> net::awaitable<bool> {
      seen += (seen.empty() ? "" : "|") + std::string(piece);
      if (piece == "slow") {
        net::steady_timer work(co_await net::this_coro::executor, std::chrono::milliseconds(700));
        boost::system::error_code ec;
        co_await work.async_wait(net::redirect_error(net::use_awaitable, ec));
      }
      co_return true;
    };
    BodyRead outcome = request.path == "/echo-huge" ? co_await request.read_body(kHuge)
                                                    : co_await request.stream_body(kHuge, sink);
    if (outcome != BodyRead::Read) co_return Reply{};
    co_return Reply(plain_text_response(http::status::ok, request.path == "/echo-huge" ? request.http.body() : seen));
  }
  if (request.path == "/stream") {
    // The pieces as they came, joined by "|"; the request keeps none of them.
    std::string seen;
    BodyRead outcome = co_await request.stream_body(16, [&](std::string_view piece) -> net::awaitable<bool> {
      seen += (seen.empty() ? "" : "|") + std::string(piece);
      co_return piece != "stop";
    });
    if (outcome == BodyRead::Failed) co_return Reply{};
    if (outcome == BodyRead::TooLarge) co_return Reply(plain_text_response(http::status::payload_too_large, "too large"));
    co_return Reply(plain_text_response(http::status::ok, seen + (request.http.body().empty() ? "" : " kept")));
  }
  // Exceptions escaping a handler, on its own thread or from blocking work.
  if (request.path == "/throw") throw std::runtime_error("handler broke");
  if (request.path == "/throw-other") throw 42;
  if (request.path == "/throw-blocking") {
    co_await run_blocking([]() -> int { throw std::runtime_error("blocking work broke"); });
  }
  if (request.path == "/hold") {
    net::steady_timer wait(co_await net::this_coro::executor, std::chrono::seconds(2));
    boost::system::error_code ec;
    co_await wait.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
  if (request.path == "/upgrade") {
    Reply reply;
    reply.write_message_first = false;
    reply.upgrade = [](UpgradedConnection connection) -> net::awaitable<void> {
      char sink[256];
      for (;;) {
        boost::system::error_code ec;
        co_await connection.stream.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return;
      }
    };
    co_return reply;
  }
  co_return Reply(plain_text_response(http::status::ok, "small"));
}

// The server on an ephemeral loopback port, run by two threads until the test ends.
using TestServer = LoopbackListener<test_service>;

// A blocking loopback client with a small receive buffer.
struct Client {
  int fd = -1;
  explicit Client(unsigned short port, int receive_buffer = 4096) {
    // 0: as the kernel sizes it.
    fd = connect_loopback(port, receive_buffer);
  }
  ~Client() { ::close(fd); }
  // Whether the server ends the connection within `limit` without sending anything.
  bool closed_silently(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
  }
  // Whether the connection is still open and silent for `limit`.
  bool still_open(std::chrono::milliseconds limit = std::chrono::milliseconds(50)) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(limit.count())) == 0;
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // One response: its status line and body (by Content-Length).
  std::pair<std::string, std::string> response() {
    std::string head;
    char c;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      if (::recv(fd, &c, 1, 0) != 1) return {"no response", head};
      head.push_back(c);
    }
    auto at = head.find("Content-Length: ");
    std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    std::string body(length, '\0');
    for (std::size_t got = 0; got < length;) {
      ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
      if (n <= 0) return {"short body", body.substr(0, got)};
      got += static_cast<std::size_t>(n);
    }
    return {head.substr(0, head.find("\r\n")), body};
  }
};

TEST(HttpServer, ReplyLargerThanTheSocketTakesIsWrittenWholeAndTheConnectionGoesOn) {
  TestServer server;
  Client client(server.port);
  client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // Not reading for a while fills the socket buffers, so the rest waits for the client.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto [status, body] = client.response();
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_TRUE(body == pattern(4 << 20)) << "body of " << body.size() << " bytes differs";
  client.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.response(), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "small"}));
}

// A request sent in pieces, one after the other with a pause between, and
// the reply it must get.
struct PiecesCase {
  const char* name;
  std::vector<std::string> sends;
  std::string status;
  std::string body;
};

template <std::size_t N>
void expect_replies_to_pieces(const PiecesCase (&cases)[N]) {
  TestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port);
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client.send(c.sends[i]);
    }
    auto [status, body] = client.response();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
  }
}

TEST(HttpServer, BodiesArrivingWithTheirHeadersOrLater) {
  const PiecesCase cases[] = {
      {"with the headers", {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"}, "HTTP/1.1 200 OK",
       "hello"},
      {"in two parts", {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello", " world"},
       "HTTP/1.1 200 OK", "hello world"},
      {"chunked", {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"},
       "HTTP/1.1 200 OK", "abcde"},
      {"chunked, split in a chunk",
       {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", "c\r\n0\r\n\r\n"},
       "HTTP/1.1 200 OK", "abc"},
      {"over the limit", {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n01234567890123456789"},
       "HTTP/1.1 413 Payload Too Large", "too large"},
      {"chunked over the limit",
       {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n01234567890123456789\r\n0\r\n\r\n"},
       "HTTP/1.1 413 Payload Too Large", "too large"},
  };
  expect_replies_to_pieces(cases);
}

TEST(HttpServer, StreamedBodiesArrivePieceByPiece) {
  const PiecesCase cases[] = {
      {"with the headers", {"POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"}, "HTTP/1.1 200 OK",
       "hello"},
      {"in two parts", {"POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello", " world"},
       "HTTP/1.1 200 OK", "hello| world"},
      {"chunked", {"POST /stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "2\r\nde\r\n0\r\n\r\n"},
       "HTTP/1.1 200 OK", "abc|de"},
      {"over the limit", {"POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n01234567890123456789"},
       "HTTP/1.1 413 Payload Too Large", "too large"},
      {"the sink stops", {"POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nstop", "after"},
       "HTTP/1.1 200 OK", "stop"},
  };
  expect_replies_to_pieces(cases);
}

// Lets the server take in what was just sent.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// A newcomer at the cap: the connection it closes and those it leaves open.
struct RoomStep {
  const char* name;
  Client* closed;
  std::vector<Client*> open;
};

// Opens a newcomer per step, checked to close its step's connection and leave
// the others open, then sends it `request`; the newcomers, oldest first.
std::vector<std::unique_ptr<Client>> newcomers_making_room(unsigned short port, const std::vector<RoomStep>& steps,
                                                           const std::string& request) {
  std::vector<std::unique_ptr<Client>> newcomers;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    newcomers.push_back(std::make_unique<Client>(port));
    EXPECT_TRUE(step.closed->closed_silently());
    for (Client* other : step.open) EXPECT_TRUE(other->still_open());
    newcomers.back()->send(request);
    pause();
  }
  return newcomers;
}

// Reads to the connection's end: whether it was a reset.
bool ended_by_reset(Client& client) {
  char sink[65536];
  ssize_t n = 0;
  while ((n = ::recv(client.fd, sink, sizeof sink, 0)) > 0) {
  }
  return n < 0 && errno == ECONNRESET;
}

ServerLimits capped(std::size_t connections) {
  ServerLimits limits;
  limits.max_connections = connections;
  return limits;
}

// A reply budget of `mib`, a reply quiet after 200 ms (100 ms, its window
// full), a floor rate its first window does not keep for long: the unread
// replies give way as soon as the cases ask.
ServerLimits budgeted(std::uint64_t mib) {
  ServerLimits limits;
  limits.reply_budget_bytes = mib << 20;
  limits.quiet_transfer_age = std::chrono::milliseconds(200);
  limits.full_window_age = std::chrono::milliseconds(100);
  limits.body_floor_rate = std::uint64_t{1} << 30;
  // The replies these tests hold stay in the budget while they leave: no
  // raised send buffer lets one leave into the kernel at once.
  limits.raised_send_total_bytes = 0;
  return limits;
}

TEST(HttpServer, AtTheCapTheLongestIdleThenTheLongestReadingConnectionMakesRoom) {
  // Heads fresh by their age alone: the pauses of their peers here are the
  // steps', not quiet peers'.
  ServerLimits limits = capped(3);
  limits.quiet_head_age = std::chrono::seconds(60);
  TestServer server(limits);
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  Client head(server.port);  // reading its headers since its accept, the oldest
  head.send("GET /small HTTP/1.1\r\n");
  pause();
  Client kept(server.port);  // answered, kept alive
  kept.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.response(), small);
  pause();
  Client body(server.port);  // part of its body
  body.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab");
  pause();

  // Each newcomer is served; its own connection reads its headers from then on.
  auto newcomers = newcomers_making_room(server.port,
                                         {
                                             {"the kept-alive one goes first, though younger", &kept, {&head, &body}},
                                             {"then the one reading the longest", &head, {&body}},
                                             {"then the next one reading", &body, {}},
                                         },
                                         "GET /small HTTP/1.1");
  // The newcomers' requests end now, oldest first; each is answered.
  for (auto& newcomer : newcomers) {
    newcomer->send("\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer->response(), small);
  }
}

TEST(HttpServer, AtTheCapUpgradedConnectionsGiveWayAndBusyOnesRefuseNewcomers) {
  TestServer server(capped(2));
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  std::vector<std::unique_ptr<Client>> upgraded;
  for (int i = 0; i < 2; ++i) {
    upgraded.push_back(std::make_unique<Client>(server.port));
    upgraded.back()->send("GET /upgrade HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  pause();
  // The table is full of upgraded connections: a newcomer is served still.
  Client served(server.port);
  served.send("GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(served.response(), small);
  pause();
  // Two requests being served fill the cap themselves: nothing can make room.
  Client hold_a(server.port);
  hold_a.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  pause();
  Client hold_b(server.port);
  hold_b.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  pause();
  Client refused(server.port);
  EXPECT_TRUE(refused.closed_silently(std::chrono::milliseconds(1000)));
  for (auto& connection : upgraded) EXPECT_TRUE(connection->still_open());
  EXPECT_EQ(hold_a.response(), small);
  EXPECT_EQ(hold_b.response(), small);
}

TEST(HttpServer, AtTheCapAReplyThePeerDoesNotTakeMakesRoomAfterTheIdleAndReadingOnes) {
  // The stalled peer is seen quiet well before the last step, its receive window full as it is.
  ServerLimits limits = capped(3);
  limits.quiet_transfer_age = std::chrono::milliseconds(200);
  limits.full_window_age = std::chrono::milliseconds(200);
  TestServer server(limits);
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  Client head(server.port);  // reading its headers since its accept, for over a second: slow
  head.send("GET /small HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Client stalled(server.port);  // asks for a reply far larger than the socket buffers, never reads
  stalled.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  pause();
  Client kept(server.port);  // answered, kept alive
  kept.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.response(), small);
  pause();

  std::vector<std::unique_ptr<Client>> newcomers;
  const RoomStep steps[] = {
      {"the kept-alive one goes first", &kept, {&head, &stalled}},
      {"then the one reading since before the reply stalled", &head, {&stalled}},
      {"then the one whose reply stalled", &stalled, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    newcomers.push_back(std::make_unique<Client>(server.port));
    pause();
    if (step.closed == &stalled) {
      // What its receive buffer took, then the end: a reset, what the
      // server's socket held for it dropped.
      EXPECT_TRUE(ended_by_reset(stalled));
    } else {
      EXPECT_TRUE(step.closed->closed_silently());
    }
    // Not ended: the stalled one has reply bytes waiting, so only the end is looked for.
    for (Client* other : step.open) {
      pollfd ended{other->fd, POLLRDHUP, 0};
      EXPECT_EQ(::poll(&ended, 1, 50), 0);
    }
    newcomers.back()->send("GET /small HTTP/1.1");
    pause();
  }
  for (auto& newcomer : newcomers) {
    newcomer->send("\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer->response(), small);
  }
}

// A request begun less than a second ago is not a slow one: a reply whose
// peer has taken nothing for the quiet age goes before it even when the
// reply stalled later.
TEST(HttpServer, AtTheCapAFreshRequestOutlastsAStalledReply) {
  // Fresh for far longer than the steps take, however loaded the machine.
  ServerLimits limits = capped(2);
  limits.fresh_request_age = std::chrono::seconds(60);
  limits.quiet_head_age = std::chrono::seconds(60);
  limits.quiet_transfer_age = std::chrono::milliseconds(300);
  limits.full_window_age = std::chrono::milliseconds(300);
  TestServer server(limits);
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  Client fresh(server.port);
  fresh.send("GET /small HTTP/1.1\r\n");
  pause();
  Client stalled(server.port);
  stalled.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // Its receive buffer full at once, then quiet: past the quiet age however
  // late within its first sampling steps its last byte was seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  Client newcomer(server.port);
  pause();
  EXPECT_TRUE(ended_by_reset(stalled));
  fresh.send("Host: x\r\n\r\n");
  EXPECT_EQ(fresh.response(), small);
  newcomer.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(newcomer.response(), small);
}

// A connection whose request showed its credentials outlasts every one
// whose request did not, idle as it is: a fresh head and a body whose peer
// moves bytes make room before it.
TEST(HttpServer, AtTheCapATillsConnectionOutlastsEveryOneWithoutCredentials) {
  // Fresh and moving for far longer than the steps take.
  ServerLimits limits = capped(3);
  limits.fresh_request_age = std::chrono::seconds(60);
  limits.quiet_transfer_age = std::chrono::seconds(60);
  TestServer server(limits);
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  Client till(server.port);  // kept alive after a request with credentials, the oldest
  till.send("GET /signed HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(till.response(), small);
  pause();
  Client body(server.port);  // part of its body, its peer moving lately
  body.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n");
  pause();
  body.send("ab");
  pause();
  Client head(server.port);  // a fresh head
  head.send("GET /small HTTP/1.1\r\n");
  pause();

  // Each newcomer's request is then served for two seconds: it cannot make room.
  auto newcomers = newcomers_making_room(server.port,
                                         {
                                             {"the fresh head first", &head, {&till, &body}},
                                             {"then the body that moves", &body, {&till}},
                                         },
                                         "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  for (auto& newcomer : newcomers) EXPECT_EQ(newcomer->response(), small);
  till.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(till.response(), small);
}

// One terminal's connections, kept alive after a request with its
// credentials, fill the cap, and a burst of its newcomers queues behind
// them: a till's request after the burst is answered promptly, and another
// terminal's kept-alive connection outlasts the first one's beyond its share.
TEST(HttpServer, AtTheCapOneTerminalsConnectionsHoldNoNewcomerBack) {
  const struct {
    const char* name;
    std::uint32_t share_percent;
    bool other_till_kept;
  } cases[] = {
      // Beyond its share its connections rank as without credentials.
      {"the terminal's share half the cap", 50, true},
      // Within it every one is a till's at work: newcomers wait once at most.
      {"the terminal's share the whole cap", 100, false},
  };
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept alive lately for far longer than the steps take.
    ServerLimits limits = capped(4);
    limits.terminal_share_percent = c.share_percent;
    limits.resting_age = std::chrono::seconds(60);
    limits.fresh_request_age = std::chrono::seconds(60);
    TestServer server(limits);
    std::vector<std::unique_ptr<Client>> held;
    if (c.other_till_kept) {
      held.push_back(std::make_unique<Client>(server.port));  // the oldest
      held.back()->send("GET /signed?B HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(held.back()->response(), small);
    }
    while (held.size() < 4) {
      held.push_back(std::make_unique<Client>(server.port));
      held.back()->send("GET /signed?A HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(held.back()->response(), small);
    }
    pause();
    // Queued before the till's, each asking at once.
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 120; ++i) {
      burst.push_back(std::make_unique<Client>(server.port));
      burst.back()->send("GET /signed?A HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    Client till(server.port);
    // The listener held each newcomer back up to 50 ms: six seconds for the burst.
    timeval prompt{3, 0};
    ::setsockopt(till.fd, SOL_SOCKET, SO_RCVTIMEO, &prompt, sizeof prompt);
    till.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(till.response(), small);
    if (c.other_till_kept) {
      held.front()->send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(held.front()->response(), small);
    }
  }
}

// A terminal holding far more connections than its share, its requests
// being served, fills the cap beside a till's kept-alive connection: a
// newcomer is refused rather than close the till's, which is answered its
// next request.
TEST(HttpServer, AtTheCapATerminalBeyondItsShareClosesNoTillsConnection) {
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  ServerLimits limits = capped(4);
  limits.terminal_share_percent = 25;  // one connection
  limits.resting_age = std::chrono::seconds(60);
  signed_held_release = false;
  TestServer server(limits);
  Client till(server.port);
  till.send("GET /signed?B HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(till.response(), small);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(server.port));
    held.back()->send("GET /signed-held?A HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (int i = 0; i < 1000 && signed_holding < 3; ++i) pause();
  ASSERT_EQ(signed_holding, 3);
  Client newcomer(server.port);
  newcomer.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(newcomer.closed_silently(std::chrono::milliseconds(10000)));
  signed_held_release = true;
  for (auto& one : held) EXPECT_EQ(one->response(), small);
  till.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(till.response(), small);
}

// A burst of newcomers far beyond the cap, all connected before any sends
// its request: they wait their turn, those beyond the listener's line in
// the kernel's backlog, and every one is answered; none is closed for
// another while places come back.
TEST(HttpServer, AtTheCapABurstOfNewcomersWaitsItsTurn) {
  const struct {
    std::size_t cap;
    int burst;
  } cases[] = {{2, 100}, {8, 200}};
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << ", burst " << c.burst);
    // Places come back as each reply leaves; a machine busy with other work
    // may take longer than the default wait to hand one back.
    ServerLimits limits = capped(c.cap);
    limits.newcomer_wait = std::chrono::seconds(5);
    TestServer server(limits);
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < c.burst; ++i) burst.push_back(std::make_unique<Client>(server.port));
    for (auto& newcomer : burst) newcomer->send("GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    int answered = 0;
    for (auto& newcomer : burst) answered += newcomer->response() == small ? 1 : 0;
    EXPECT_EQ(answered, c.burst);
  }
}

// At the cap, a fresh head's connection keeps its place while a newcomer
// waits its while (50 ms): one whose head ends within it is answered, and
// the newcomer takes the place it gives back; one still unfinished past it
// makes room.
TEST(HttpServer, AtTheCapAFreshHeadKeepsItsPlaceWhileANewcomerWaits) {
  const struct {
    int ends_after_ms;
    bool answered;
  } cases[] = {{0, true}, {10, true}, {400, false}};
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "its head ends " << c.ends_after_ms << " ms after the newcomer came");
    TestServer server(capped(1));
    Client fresh(server.port);
    fresh.send("GET /small HTTP/1.1\r\n");
    pause();
    Client newcomer(server.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.ends_after_ms));
    const std::string_view rest = "Host: x\r\nConnection: close\r\n\r\n";
    ::send(fresh.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    EXPECT_EQ(fresh.response() == small, c.answered);
    newcomer.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer.response(), small);
  }
}

// At the cap, newcomers whose peers send nothing give way in the listener's
// line once quiet for 300 ms, and those that waited that long in the
// kernel's backlog as soon as they are accepted: a flood far longer than the
// line is taken in at once, not a line's worth each wait.
TEST(HttpServer, AtTheCapNewcomersThatSendNothingGiveWayInTheLine) {
  ServerLimits limits = capped(1);
  limits.newcomer_line = 2;
  TestServer server(limits);
  // Served for two seconds: no place comes back meanwhile.
  Client busy(server.port);
  busy.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  pause();
  constexpr int kFlood = 20;
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<Client>(server.port));
  const auto by = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int closed = 0;
  for (auto& peer : flood) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - std::chrono::steady_clock::now());
    closed += peer->closed_silently(std::max(left, std::chrono::milliseconds(1))) ? 1 : 0;
  }
  EXPECT_EQ(closed, kFlood);
  EXPECT_EQ(busy.response().second, "small");
}

// At the cap, heads whose peers went quiet (one connected and sent nothing,
// one sent part of a head, one a byte of it) give way to newcomers at once,
// oldest first, though begun lately: no newcomer waits for them, however
// long a newcomer would wait for a head still coming. (The newcomers' own
// requests are served meanwhile: they are never closed.)
TEST(HttpServer, AtTheCapQuietHeadsGiveWayAtOnceOldestFirst) {
  ServerLimits limits = capped(3);
  limits.newcomer_wait = std::chrono::seconds(60);
  limits.fresh_request_age = std::chrono::seconds(60);
  limits.quiet_head_age = std::chrono::milliseconds(100);
  TestServer server(limits);
  Client nothing(server.port);
  pause();
  Client partial(server.port);
  partial.send("GET /small HTTP/1.1\r\nHo");
  pause();
  Client byte(server.port);
  byte.send("G");
  // Past the quiet age, each of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  auto newcomers = newcomers_making_room(server.port,
                                         {
                                             {"the one that sent nothing first", &nothing, {&partial, &byte}},
                                             {"then the partial head", &partial, {&byte}},
                                         },
                                         "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  for (auto& newcomer : newcomers) EXPECT_EQ(newcomer->response(), small);
}

// At the cap, a head still coming in pieces (a till's over a slow link)
// is not closed for a newcomer, however long past its wait the newcomer
// stays in line: the head is answered, then the newcomer takes its place.
TEST(HttpServer, AtTheCapAHeadStillComingIsNotClosedForANewcomer) {
  // Fresh and heard lately for far longer than the pieces take.
  ServerLimits limits = capped(1);
  limits.fresh_request_age = std::chrono::seconds(10);
  limits.quiet_head_age = std::chrono::seconds(10);
  TestServer server(limits);
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  Client coming(server.port);
  coming.send("GET /small HTTP/1.1\r\n");
  pause();
  Client newcomer(server.port);
  newcomer.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  for (std::string_view piece : {"Host: x\r\n", "Accept: */*\r\n", "Connection: close\r\n", "\r\n"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::send(coming.fd, piece.data(), piece.size(), MSG_NOSIGNAL);
  }
  EXPECT_EQ(coming.response(), small);
  EXPECT_EQ(newcomer.response(), small);
}

// At the cap, a head without credentials still coming past the quiet head
// age gives way to a newcomer then, whatever the size of its pieces and
// their pace (never quiet for that age), however fresh by its age and
// however long the newcomer would wait for a fresh head.
TEST(HttpServer, AtTheCapASlowHeadGivesWayWhateverItsPieces) {
  const struct {
    std::size_t first;  // bytes of its first piece
    std::size_t piece;  // bytes of each after it
    int pace_ms;
  } cases[] = {
      {1, 1, 100}, {1, 1, 250}, {7, 7, 100}, {7, 7, 250}, {9, 9, 100}, {9, 9, 250}, {600, 7, 250},
  };
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "a first piece of " << c.first << " bytes, then " << c.piece
                                    << " every " << c.pace_ms << " ms");
    ServerLimits limits = capped(1);
    limits.newcomer_wait = std::chrono::seconds(60);
    limits.fresh_request_age = std::chrono::seconds(60);
    limits.header_timeout = std::chrono::seconds(60);
    TestServer server(limits);
    Client slow(server.port);
    const int one = 1;
    ::setsockopt(slow.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::atomic<bool> stop{false};
    std::thread sending([&] {
      const std::string head = "GET /small HTTP/1.1\r\nX-Pad: " + std::string(8000, 'X');
      for (std::size_t at = 0, n = c.first; at < head.size() && !stop; at += n, n = c.piece) {
        if (::send(slow.fd, head.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pace_ms));
      }
    });
    pause();
    const auto start = std::chrono::steady_clock::now();
    Client newcomer(server.port);
    newcomer.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer.response(), small);
    // Within the quiet head age of the slow head's start and a few of its pieces.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(slow.closed_silently(std::chrono::milliseconds(100)));
    stop = true;
    sending.join();
  }
}

// In the listener's line at the cap, a head without credentials that comes
// whole within the quiet head age is served once a place comes back,
// whatever the size of its pieces (a till's in a few, or in small ones sent
// close together); one still coming past that age gives way.
TEST(HttpServer, InTheLineAHeadIsJudgedByItsTimeNotItsPieces) {
  const struct {
    std::size_t piece;
    int pace_ms;
    bool served;
  } cases[] = {
      {16, 50, true}, {8, 2, true}, {7, 2, true}, {1, 2, true}, {9, 100, false}, {7, 100, false},
  };
  ServerLimits limits = capped(1);
  limits.newcomer_wait = std::chrono::seconds(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pieces of " << c.piece << " bytes every " << c.pace_ms << " ms");
    TestServer server(limits);
    // Holds the only place for two seconds.
    Client busy(server.port);
    busy.send("GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    pause();
    Client pieced(server.port);
    const int one = 1;
    ::setsockopt(pieced.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // 48 bytes: three pieces of 16, six of 8.
    const std::string head = "GET /small HTTP/1.1\r\nHost: x\r\nX-A: abcdefghi\r\n\r\n";
    ASSERT_EQ(head.size(), 48u);
    // Sent while the connection lasts.
    for (std::size_t at = 0; at < head.size(); at += c.piece) {
      const std::size_t n = std::min(c.piece, head.size() - at);
      if (::send(pieced.fd, head.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.pace_ms));
    }
    const auto answer = pieced.response();
    if (c.served) {
      EXPECT_EQ(answer.first, "HTTP/1.1 200 OK");
    } else {
      EXPECT_EQ(answer.first, "no response");
    }
  }
}

// At the cap, a head paused past the quiet head age after lines that name
// credentials that held lately on the listener keeps its place as a till's
// and is answered once whole, in the table as in the listener's line; one
// without them, with a key that never held, or whose key line is not whole
// when it pauses gives way. Below the cap each is answered.
TEST(HttpServer, AtTheCapAHeadPausedAfterCredentialsThatHeldKeepsItsPlace) {
  const struct {
    const char* name;
    const char* first;  // after the request line, then a pause of 400 ms
    const char* rest;
    bool kept;
  } cases[] = {
      {"keys that held", "X-Terminal-ID: caja-2\r\nX-API-Key: ab12\r\n", "Accept: */*\r\n", true},
      {"keys that held, names in another case", "x-api-key: AB12\r\nx-terminal-id: caja-2\r\n", "", true},
      {"no key lines", "Accept: */*\r\n", "", false},
      {"a key that never held", "X-Terminal-ID: caja-2\r\nX-API-Key: ab13\r\n", "", false},
      {"another terminal's id", "X-Terminal-ID: caja-3\r\nX-API-Key: ab12\r\n", "", false},
      {"the key line not whole yet", "X-Terminal-ID: caja-2\r\nX-API-Key: ab1", "2\r\n", false},
  };
  enum class Place { Table, Line, BelowCap };
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  for (const auto place : {Place::Table, Place::Line, Place::BelowCap}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (place == Place::Table  ? ", in the table"
                                                    : place == Place::Line ? ", in the line"
                                                                           : ", below the cap"));
      ServerLimits limits = capped(place == Place::BelowCap ? 4 : 1);
      limits.newcomer_wait = std::chrono::seconds(60);
      limits.fresh_request_age = std::chrono::seconds(60);
      limits.header_timeout = std::chrono::seconds(60);
      TestServer server(limits);
      {
        Client till(server.port);
        till.send("GET /sized?0 HTTP/1.1\r\nX-Terminal-ID: caja-2\r\nX-API-Key: ab12\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(till.response().first, "HTTP/1.1 200 OK");
        EXPECT_TRUE(till.closed_silently());
      }
      // Holds the only place for two seconds: the paused head waits in the line.
      std::optional<Client> busy;
      if (place == Place::Line) {
        busy.emplace(server.port);
        busy->send("GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        pause();
      }
      Client paused(server.port);
      const int one = 1;
      ::setsockopt(paused.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      paused.send(std::string("GET /small HTTP/1.1\r\nHost: x\r\n") + c.first);
      pause();
      std::optional<Client> newcomer;
      if (place == Place::Table) {
        newcomer.emplace(server.port);
        newcomer->send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      const std::string rest = std::string(c.rest) + "Connection: close\r\n\r\n";
      ::send(paused.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      const auto answer = paused.response();
      if (c.kept || place == Place::BelowCap) {
        EXPECT_EQ(answer, small);
      } else {
        EXPECT_EQ(answer.first, "no response");
      }
      if (newcomer) {
        EXPECT_EQ(newcomer->response(), small);
      }
    }
  }
}

// A connection that ends while the table is locked (a look at the cap under
// way) does not wait for the look: its place goes back once the lock is let
// go, to the newcomer waiting in line.
TEST(HttpServer, AConnectionEndingWhileTheTableIsLookedAtDoesNotWaitForTheLook) {
  net::io_context listener;
  auto shared = std::make_shared<server::ServerShared>(listener.get_executor(), capped(1), nullptr);
  auto state = [&] {
    return std::make_shared<wire::ServerStreamState>(tcp::socket(listener), std::chrono::seconds(1),
                                                     std::chrono::steady_clock::now());
  };
  auto served = shared->admit(state(), server::NewcomerWait::Spare);
  ASSERT_TRUE(served.id);
  std::optional<std::uint64_t> newcomer_id;
  bool newcomer_started = false;
  shared->enter(server::WaitingNewcomer{state(), std::chrono::steady_clock::now(),
                                        [&](std::shared_ptr<wire::ServerStreamState>, const server::Admission& a) {
                                          newcomer_started = true;
                                          newcomer_id = a.id;
                                        }});
  ASSERT_FALSE(newcomer_started);
  std::unique_lock table(shared->mutex);
  auto ended = std::async(std::launch::async, [&] { shared->remove(*served.id); });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  table.unlock();
  ended.wait();
  listener.poll();
  EXPECT_TRUE(newcomer_started);
  EXPECT_TRUE(newcomer_id);
  std::lock_guard after(shared->mutex);
  EXPECT_EQ(shared->connections.size(), 1u);
  EXPECT_FALSE(shared->connections.contains(*served.id));
}

// At the cap, a newcomer that waited in the listener's line (places coming
// back slowly) is as young as its place: its head, still coming in pieces
// within the quiet head age of its place though past it since it connected,
// is not closed for the newcomer behind it past that one's wait, which
// takes the place once the head is answered.
TEST(HttpServer, AtTheCapAHeadAdmittedAfterALongWaitInTheLineKeepsItsPlace) {
  ServerLimits limits = capped(1);
  limits.newcomer_wait = std::chrono::milliseconds(500);
  limits.quiet_head_age = std::chrono::seconds(1);
  TestServer server(limits);
  const std::pair<std::string, std::string> small{"HTTP/1.1 200 OK", "small"};
  // Served for two seconds, then closed: its place comes back to the first in line.
  Client busy(server.port);
  busy.send("GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  pause();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  Client coming(server.port);
  coming.send("GET /small HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client newcomer(server.port);
  newcomer.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  // A piece every 100 ms until 0.6 s after its place came, 1.3 s after it connected, then its end.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2600)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    coming.send("Accept: */*\r\n");
    if (testing::Test::HasFatalFailure()) break;
  }
  coming.send("Host: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(coming.response(), small);
  EXPECT_EQ(newcomer.response(), small);
  EXPECT_EQ(busy.response().second, "small");
}

// Reads a reply's head, then `body` bytes, `piece` at a time with `gap`
// between for `slow_for`, then at once; the body bytes read before the
// connection ended.
std::size_t read_paced(Client& client, std::size_t body, std::size_t piece, std::chrono::milliseconds gap,
                       std::chrono::milliseconds slow_for) {
  std::string head;
  for (char c; head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0; head.push_back(c)) {
    if (::recv(client.fd, &c, 1, 0) != 1) return 0;
  }
  std::vector<char> sink(piece);
  std::size_t got = 0;
  const auto slow_until = std::chrono::steady_clock::now() + slow_for;
  while (got < body) {
    bool slow = std::chrono::steady_clock::now() < slow_until;
    if (slow) std::this_thread::sleep_for(gap);
    ssize_t n = ::recv(client.fd, sink.data(), std::min(sink.size(), body - got), slow ? MSG_DONTWAIT : 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n == 0 || !slow || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  return got;
}

// Newcomers at the cap that keep sending fresh partial heads, each reopened
// after 300 ms, beside a peer downloading a reply and one sending a body,
// both steadily: only the heads make room, and both transfers end whole.
TEST(HttpServer, AtTheCapFreshHeadsGiveWayToTransfersThatMove) {
  TestServer server(capped(8));
  const std::string body = pattern(6 << 20);
  std::atomic<bool> done{false};
  std::atomic<int> newcomers{0};
  std::thread churn([&] {
    std::vector<std::unique_ptr<Client>> heads;
    while (!done) {
      heads.push_back(std::make_unique<Client>(server.port));
      heads.back()->send("GET /small HTTP/1.1\r\nHo");
      ++newcomers;
      if (heads.size() > 10) heads.erase(heads.begin());
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  std::pair<std::string, std::string> echoed;
  std::thread upload([&] {
    Client sender(server.port);
    sender.send("POST /echo-large HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n");
    // 64 KiB every 20 ms: some two seconds.
    std::thread reader([&] { echoed = sender.response(); });
    for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
      std::string_view piece = std::string_view(body).substr(at, 64 * 1024);
      if (::send(sender.fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
  });
  Client reader(server.port, 256 * 1024);
  reader.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // The 4 MiB body 64 KiB every 30 ms: some two seconds.
  std::size_t got = read_paced(reader, 4u << 20, 64 * 1024, std::chrono::milliseconds(30), std::chrono::seconds(60));
  upload.join();
  done = true;
  churn.join();
  EXPECT_GE(got, 4u << 20);
  EXPECT_EQ(echoed.first, "HTTP/1.1 200 OK");
  EXPECT_TRUE(echoed.second == body) << echoed.second.size() << " bytes echoed";
  EXPECT_GT(newcomers.load(), 20);
}

TEST(HttpServer, AReplyWithoutProgressForTheStallLimitEndsItsConnection) {
  ServerLimits limits;
  // Above the pauses TCP itself takes when a receive window fills (its
  // zero-window probes), which a peer reading steadily still meets.
  limits.reply_stall_timeout = std::chrono::milliseconds(1000);
  // No allowance for what its receive buffer took before it stopped.
  limits.body_floor_rate = std::uint64_t{1} << 40;
  TestServer server(limits);
  struct Case {
    const char* name;
    // How long the peer stops reading once, after the first bytes; then it
    // reads `piece` bytes every 10 ms.
    std::chrono::milliseconds stop;
    std::size_t piece;
    bool whole;
  } cases[] = {
      {"a peer that stops reading past the limit is cut", std::chrono::milliseconds(2500), 256 * 1024, false},
      {"a peer reading steadily, a little at a time, gets it all", std::chrono::milliseconds(10), 32 * 1024, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port, 256 * 1024);
    client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    std::size_t got = 0;
    std::vector<char> sink(c.piece);
    for (bool stopped = false;; stopped = true) {
      std::this_thread::sleep_for(stopped ? std::chrono::milliseconds(10) : c.stop);
      ssize_t n = ::recv(client.fd, sink.data(), sink.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got >= (4u << 20)) break;
    }
    if (c.whole) {
      EXPECT_GE(got, 4u << 20);
      client.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.response().second, "small");
    } else {
      EXPECT_LT(got, 4u << 20);
    }
  }
  // Steady, but slower than the socket frees a third of its send buffer
  // within the limit, which is when it wakes a waiting write: each byte the
  // peer takes is progress.
  Client slow(server.port, 256 * 1024);
  slow.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::size_t got = read_paced(slow, 4u << 20, 16 * 1024, std::chrono::milliseconds(40), std::chrono::seconds(3));
  EXPECT_GE(got, 4u << 20);
}

// A file in the temporary folder, removed with it.
struct TempFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("velmora-reply-" + std::to_string(::getpid()) + "-" + std::to_string(::random()));
  explicit TempFile(const std::string& bytes) { write(bytes, std::ios::trunc); }
  ~TempFile() { std::filesystem::remove(path); }
  void write(const std::string& bytes, std::ios::openmode mode) {
    std::ofstream(path, std::ios::binary | std::ios::out | mode) << bytes;
  }
  std::string request(const char* method = "GET") const {
    return std::string(method) + " /file?" + path.string() + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
};

// Reads `count` bytes, fewer when the connection ends first.
std::string read_bytes(Client& client, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(client.fd, out.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// A file reply sends the bytes a whole reply of the file would, its body read
// as the peer takes it: a file cut short or rewritten while it is sent ends
// the connection short of the length its head gave.
TEST(HttpServer, AFileReplyIsReadFromItsFileAsThePeerTakesIt) {
  TestServer server;
  const std::string body = pattern(4 << 20);
  const HttpResponse whole = plain_text_response(http::status::ok, body);
  enum class Meanwhile { Nothing, CutShort, Rewritten };
  struct Case {
    const char* name;
    bool head_only;
    Meanwhile meanwhile;
  } cases[] = {
      {"the whole file, kept alive", false, Meanwhile::Nothing},
      {"HEAD: the head a whole reply has", true, Meanwhile::Nothing},
      {"a file cut short meanwhile", false, Meanwhile::CutShort},
      {"a file rewritten in place meanwhile", false, Meanwhile::Rewritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(body);
    Client client(server.port);
    client.send(file.request(c.head_only ? "HEAD" : "GET"));
    const std::string expected = serialized_reply(whole, true, c.head_only);
    const std::size_t head_size = serialized_reply(whole, true, true).size();
    std::string got = read_bytes(client, head_size);
    if (c.meanwhile != Meanwhile::Nothing) {
      // The peer has taken the head only; the server waits on it with most of the body to come.
      pause();
      if (c.meanwhile == Meanwhile::CutShort) std::filesystem::resize_file(file.path, 1 << 20);
      else file.write(std::string(body.size(), 'x'), std::ios::in);
    }
    got += read_bytes(client, expected.size() - got.size());
    if (c.meanwhile != Meanwhile::Nothing) {
      EXPECT_LT(got.size(), expected.size());
      EXPECT_EQ(got.compare(0, got.size(), expected, 0, got.size()), 0);
      EXPECT_TRUE(client.closed_silently());
      continue;
    }
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size() << " differ";
    client.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.response(), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "small"}));
  }
}

// Replies built in memory that wait on their peers are held within the
// reply budget: past it, among replies alike, the one whose peer has taken
// nothing the longest is closed first; file replies are not counted.
TEST(HttpServer, RepliesHeldForPeersStayWithinTheReplyBudget) {
  ServerLimits limits;
  limits.reply_budget_bytes = 10 << 20;
  // The first, its window full, quiet by the time the third asks, taken
  // progress being seen up to 100 ms late; its first window keeps the floor
  // rate for no time.
  limits.body_floor_rate = std::uint64_t{1} << 30;
  limits.full_window_age = std::chrono::milliseconds(100);
  TestServer server(limits);
  const std::size_t big = 4 << 20;
  TempFile file(pattern(8 << 20));
  // None reads while the next asks: each reply waits on its peer.
  Client first(server.port);
  first.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Client second(server.port);
  second.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  pause();
  Client from_file(server.port);
  from_file.send(file.request());
  pause();
  // 8 MiB held and 4 more: the first gives way.
  Client third(server.port);
  third.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  pause();
  const auto no_wait = std::chrono::milliseconds(0);
  EXPECT_LT(read_paced(first, big, 64 * 1024, no_wait, no_wait), big);
  for (Client* kept : {&second, &third}) EXPECT_GE(read_paced(*kept, big, 64 * 1024, no_wait, no_wait), big);
  EXPECT_GE(read_paced(from_file, 8 << 20, 64 * 1024, no_wait, no_wait), std::size_t{8} << 20);
}

// A reply counts in the budget from when it is built, before its service
// hands it over: the unread reply held the longest gives way then.
TEST(HttpServer, AReplyCountsInTheBudgetFromWhenItIsBuilt) {
  TestServer server(budgeted(10));
  const std::size_t big = 4 << 20;
  built_held_release = false;
  // Both unread replies quiet past the quiet age when the build comes, the
  // first quiet for longer by far whatever the machine's load.
  Client first(server.port);
  first.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Client second(server.port);
  second.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 8 MiB held, and 4 more built and not yet handed over.
  Client built(server.port);
  built.send("GET /built-held HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto no_wait = std::chrono::milliseconds(0);
  EXPECT_LT(read_paced(first, big, 64 * 1024, no_wait, no_wait), big);
  built_held_release = true;
  for (Client* kept : {&second, &built}) EXPECT_GE(read_paced(*kept, big, 64 * 1024, no_wait, no_wait), big);
}

// Past the budget, replies whose peer takes nothing give way before those
// that move, whatever started first; among them, those of the terminal
// holding the most in all, though each of its replies is smaller. A reply
// that moves is never closed for room, its terminal holding the most or not.
TEST(HttpServer, PastTheReplyBudgetUnreadRepliesOfThePeerHoldingTheMostGiveWayFirst) {
  struct Ask {
    std::size_t mib;
    const char* terminal;  // null: none shown
    bool reads_steadily;
    bool cut;
  };
  struct Case {
    const char* name;
    std::uint64_t budget_mib;
    std::vector<Ask> asks;  // in this order, then a newcomer of `newcomer_mib` that must fit
    std::size_t newcomer_mib;
  } cases[] = {
      // A reply that is cut is larger than what the kernel may hold of it.
      {"an unread reply before an older one that moves",
       24,
       {{8, nullptr, true, false}, {8, nullptr, false, true}},
       10},
      {"the terminal holding the most",
       22,
       {{10, "B", false, false}, {6, "A", false, true}, {6, "A", false, false}},
       1},
      {"a reply that moves, its terminal holding the most", 16, {{10, "A", true, false}}, 8},
      {"replies that move, their terminal holding the most", 16, {{6, "A", true, false}, {6, "A", true, false}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(budgeted(c.budget_mib));
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::thread> readers;
    std::vector<std::size_t> steady_got(c.asks.size(), 0);
    auto ask = [&](std::size_t mib, const char* terminal, bool steadily) {
      // A steady reader takes 64 KiB every 20 ms.
      clients.push_back(std::make_unique<Client>(server.port, steadily ? 64 * 1024 : 4096));
      clients.back()->send("GET /sized?" + std::to_string(mib) + " HTTP/1.1\r\nHost: x\r\n" +
                           (terminal ? std::string("X-Terminal-ID: ") + terminal + "\r\n" : "") + "\r\n");
    };
    for (std::size_t i = 0; i < c.asks.size(); ++i) {
      ask(c.asks[i].mib, c.asks[i].terminal, c.asks[i].reads_steadily);
      if (c.asks[i].reads_steadily) {
        readers.emplace_back([&steady_got, &c, i, client = clients.back().get()] {
          steady_got[i] = read_paced(*client, c.asks[i].mib << 20, 64 * 1024, std::chrono::milliseconds(20),
                                     std::chrono::seconds(60));
        });
      }
      pause();
    }
    // The unread ones have taken nothing for longer than the quiet age.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ask(c.newcomer_mib, nullptr, false);
    pause();
    const auto no_wait = std::chrono::milliseconds(0);
    for (auto& reader : readers) reader.join();
    for (std::size_t i = 0; i < c.asks.size(); ++i) {
      SCOPED_TRACE(i);
      const std::size_t size = c.asks[i].mib << 20;
      std::size_t got = c.asks[i].reads_steadily ? steady_got[i]
                                                 : read_paced(*clients[i], size, 64 * 1024, no_wait, no_wait);
      if (c.asks[i].cut) EXPECT_LT(got, size);
      else EXPECT_GE(got, size);
    }
    EXPECT_GE(read_paced(*clients.back(), c.newcomer_mib << 20, 64 * 1024, no_wait, no_wait), c.newcomer_mib << 20);
  }
}

// A terminal whose reply waits on a full window, its reader between two
// reads, keeps it while another terminal holding more asks: that one's
// unread replies give way first, though they are younger.
TEST(HttpServer, PastTheReplyBudgetATerminalHoldingLessKeepsItsReply) {
  struct Case {
    const char* name;
    std::uint64_t budget_mib;
    std::size_t till_mib;
    std::vector<std::size_t> other_mib;  // then the other asks `newcomer_mib`, which must fit
    std::size_t newcomer_mib;
    std::size_t other_cut;
  } cases[] = {
      {"one of the other's", 24, 6, {8, 8}, 4, 1},
      {"two of the other's", 26, 6, {6, 6, 6}, 10, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(budgeted(c.budget_mib));
    auto ask = [&](std::size_t mib, const char* terminal) {
      auto client = std::make_unique<Client>(server.port);
      client->send("GET /sized?" + std::to_string(mib) + " HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: " + terminal +
                   "\r\n\r\n");
      pause();
      return client;
    };
    // The till's reply waits past the quiet age; the other's are younger.
    auto till = ask(c.till_mib, "till");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<std::unique_ptr<Client>> others;
    for (std::size_t mib : c.other_mib) others.push_back(ask(mib, "B"));
    // Theirs quiet too, their windows full, when the newcomer asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto newcomer = ask(c.newcomer_mib, "B");
    const auto no_wait = std::chrono::milliseconds(0);
    EXPECT_GE(read_paced(*till, c.till_mib << 20, 64 * 1024, no_wait, no_wait), c.till_mib << 20);
    std::size_t cut = 0;
    for (std::size_t i = 0; i < others.size(); ++i) {
      cut += read_paced(*others[i], c.other_mib[i] << 20, 64 * 1024, no_wait, no_wait) < (c.other_mib[i] << 20);
    }
    EXPECT_EQ(cut, c.other_cut);
    EXPECT_GE(read_paced(*newcomer, c.newcomer_mib << 20, 64 * 1024, no_wait, no_wait), c.newcomer_mib << 20);
  }
}

// A large reply's build counts in the budget before it starts, as its kind's
// last reply took: its own terminal's unread reply gives way to it once the
// build has waited its limit; another terminal's, holding less, keeps its
// reply, unread or moving, while the build waits (for its end, or up to
// twice its limit, when it is refused).
TEST(HttpServer, ALargeBuildWaitsForRoomInTheReplyBudgetBeforeItStarts) {
  struct Case {
    const char* name;
    const char* holder;  // the terminal of the 4 MiB reply held meanwhile
    bool steady;         // its peer reads it steadily
    bool cut;
    std::chrono::milliseconds build_wait;
    bool built;  // else refused
  } cases[] = {
      {"its own terminal's unread reply", "A", false, true, std::chrono::milliseconds(1000), true},
      {"another's unread reply", "B", false, false, std::chrono::milliseconds(1000), false},
      {"another's reply that moves", "B", true, false, std::chrono::milliseconds(5000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits = budgeted(10);
    limits.reply_build_wait = c.build_wait;
    TestServer server(limits);
    const auto no_wait = std::chrono::milliseconds(0);
    const std::string build = "GET /reserved?7 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: A\r\n\r\n";
    // The kind's first reply: 7 MiB, so the next build counts 7.
    Client first(server.port, 1 << 20);
    first.send(build);
    EXPECT_GE(read_paced(first, 7 << 20, 64 * 1024, no_wait, no_wait), std::size_t{7} << 20);
    Client holder(server.port, c.steady ? 64 * 1024 : 4096);
    holder.send(std::string("GET /sized?4 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: ") + c.holder + "\r\n\r\n");
    std::size_t held_got = 0;
    std::thread reader;
    if (c.steady) {
      reader = std::thread([&] {
        held_got = read_paced(holder, 4 << 20, 64 * 1024, std::chrono::milliseconds(20), std::chrono::seconds(30));
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // 4 MiB held and 7 counted for the build.
    Client second(server.port, 1 << 20);
    second.send(build);
    if (c.built) EXPECT_GE(read_paced(second, 7 << 20, 64 * 1024, no_wait, no_wait), std::size_t{7} << 20);
    else EXPECT_EQ(second.response().first, "HTTP/1.1 503 Service Unavailable");
    if (reader.joinable()) reader.join();
    else held_got = read_paced(holder, 4 << 20, 64 * 1024, no_wait, no_wait);
    if (c.cut) EXPECT_LT(held_got, std::size_t{4} << 20);
    else EXPECT_GE(held_got, std::size_t{4} << 20);
  }
}

// A build never closes a reply that moves, whichever terminal holds more
// and however long the build has waited: it starts once the reply has
// ended, or, past twice its wait, is refused.
TEST(HttpServer, ABuildThatWaitedNeverClosesAReplyThatMoves) {
  struct Case {
    const char* name;
    std::uint64_t budget_mib;
    std::chrono::milliseconds build_wait;
    std::size_t till_mib;  // read steadily, about 3 MiB a second
    bool built;            // else refused
  } cases[] = {
      {"it starts once the reply has ended", 10, std::chrono::milliseconds(5000), 6, true},
      {"refused past twice its wait", 10, std::chrono::milliseconds(300), 6, false},
      {"refused, though the reply is smaller than the build", 8, std::chrono::milliseconds(300), 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits = budgeted(c.budget_mib);
    limits.reply_build_wait = c.build_wait;
    TestServer server(limits);
    const auto no_wait = std::chrono::milliseconds(0);
    const std::string build = "GET /reserved?5 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: B\r\n\r\n";
    // The kind's first reply: 5 MiB, so the next build counts 5.
    Client first(server.port, 1 << 20);
    first.send(build);
    EXPECT_GE(read_paced(first, 5 << 20, 64 * 1024, no_wait, no_wait), std::size_t{5} << 20);
    Client till(server.port, 64 * 1024);
    till.send("GET /sized?" + std::to_string(c.till_mib) + " HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: till\r\n\r\n");
    std::size_t till_got = 0;
    std::thread reader([&] {
      till_got = read_paced(till, c.till_mib << 20, 64 * 1024, std::chrono::milliseconds(20), std::chrono::seconds(30));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Client second(server.port, 1 << 20);
    second.send(build);
    auto [status, body] = second.response();
    reader.join();
    EXPECT_GE(till_got, c.till_mib << 20);
    if (c.built) {
      EXPECT_EQ(status, "HTTP/1.1 200 OK");
      EXPECT_EQ(body.size(), std::size_t{5} << 20);
    } else {
      EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable");
    }
  }
}

// A till that has taken its first window and reads on slowly, too slowly
// for its window to reopen yet, keeps its reply while another terminal's
// reply or build, or its own terminal's build past its wait, finds no
// room: the reply goes past the budget, the build waits and is refused.
// It moves while its last byte taken is within the full window age, and,
// its window full longer, while it keeps the floor rate on average.
TEST(HttpServer, AReplyReadSlowlyItsWindowStillFullIsNotClosedForRoom) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* builder;  // null: another terminal's reply of 6 MiB held at once
    milliseconds full_window_age;
    std::uint64_t floor_rate;  // 0: budgeted()'s, kept by no reader
    int receive_buffer;        // 0: as the kernel sizes it
    milliseconds gap;          // between the reader's 1 KiB pieces
  } cases[] = {
      {"another terminal's reply", nullptr, milliseconds(10'000), 0, 0, milliseconds(100)},
      {"another terminal's build that waited", "B", milliseconds(10'000), 0, 0, milliseconds(100)},
      {"another terminal's reply, the reader keeping the floor rate", nullptr, milliseconds(100),
       ServerLimits{}.body_floor_rate, 256 * 1024, milliseconds(50)},
      {"its own terminal's build past its wait, the reader keeping the floor rate", "till", milliseconds(100),
       ServerLimits{}.body_floor_rate, 256 * 1024, milliseconds(50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits = budgeted(10);
    limits.full_window_age = c.full_window_age;
    if (c.floor_rate > 0) limits.body_floor_rate = c.floor_rate;
    limits.reply_build_wait = milliseconds(300);
    TestServer server(limits);
    const auto no_wait = milliseconds(0);
    const std::string build =
        std::string("GET /reserved?5 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: ") + (c.builder ? c.builder : "") + "\r\n\r\n";
    if (c.builder) {
      // The kind's first reply: 5 MiB, so the next build counts 5.
      Client first(server.port, 1 << 20);
      first.send(build);
      EXPECT_GE(read_paced(first, 5 << 20, 64 * 1024, no_wait, no_wait), std::size_t{5} << 20);
    }
    // 1 KiB every gap for 3 s, above the floor rate, then the rest at once:
    // 6 MiB held, more than the build's 5.
    Client till(server.port, c.receive_buffer);
    till.send("GET /sized?6 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: till\r\n\r\n");
    std::size_t till_got = 0;
    std::thread reader([&] { till_got = read_paced(till, 6 << 20, 1024, c.gap, std::chrono::seconds(3)); });
    // Past the quiet age, its window full since its kernel took the first.
    std::this_thread::sleep_for(milliseconds(600));
    Client other(server.port, 1 << 20);
    if (c.builder) {
      other.send(build);
      EXPECT_EQ(other.response().first, "HTTP/1.1 503 Service Unavailable");
    } else {
      other.send("GET /sized?6 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: B\r\n\r\n");
    }
    reader.join();
    EXPECT_GE(till_got, std::size_t{6} << 20);
    if (!c.builder) {
      EXPECT_GE(read_paced(other, 6 << 20, 64 * 1024, no_wait, no_wait), std::size_t{6} << 20);
    }
  }
}

TEST(HttpServer, AnExceptionEscapingAHandlerAnswersUnknownErrorAndTheServerGoesOn) {
  std::mutex lines_lock;
  std::string lines;
  logging::set_line_sink_for_tests([&](std::string_view line) {
    std::lock_guard lock(lines_lock);
    lines.append(line).push_back('\n');
  });
  {
    TestServer server;
    struct Case {
      const char* path;
      const char* logged;
    } cases[] = {
        {"/throw", "handler broke"},
        {"/throw-other", "unknown exception"},
        {"/throw-blocking", "blocking work broke"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      Client client(server.port);
      client.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      auto [status, body] = client.response();
      EXPECT_EQ(status, "HTTP/1.1 500 Internal Server Error");
      EXPECT_NE(body.find(R"("code":"UNKNOWN_ERROR")"), std::string::npos) << body;
      // The same connection and a new one are served next.
      client.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.response().second, "small");
      Client next(server.port);
      next.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(next.response().second, "small");
      std::lock_guard lock(lines_lock);
      EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
    }
  }
  logging::set_line_sink_for_tests(nullptr);
}

// A whole request arrives within the request limit, longer only by what
// its bytes earn at the floor rate, and each of its reads within the
// request timeout: a body that stops is ended then, however much its route
// takes; one that waits on its sink's work is not.
TEST(HttpServer, AWholeRequestArrivesWithinItsRoutesTimeLimit) {
  const std::vector<std::string> bytes{"a", "b", "c", "d", "e", "f", "g", "h"};
  struct Case {
    const char* name;
    const char* path;
    std::vector<std::string> sends;  // after the head, 100 ms apart
    const char* answer;              // null: the connection is ended without one
    std::uint64_t floor_rate = 2048;
  } cases[] = {
      // Eight bytes, one every 100 ms: each well within the request timeout, the whole past 400 ms.
      {"default limit", "/echo", bytes, nullptr},
      // What a route takes gives the body no more time.
      {"larger route limit", "/echo-large", bytes, nullptr},
      // Routes whose whole request may take a day.
      {"stopped body read whole", "/echo-huge", {"abc"}, nullptr},
      {"stopped streamed body", "/stream-huge", {"abc"}, nullptr},
      // Its four first bytes earn it a second at the floor rate, for the
      // sink's 700 ms on them.
      {"the sink's work is no stall", "/stream-huge", {"slow", "", "", "", "", "", "", "", "", "rest"}, "slow|rest",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits;
    limits.request_timeout = std::chrono::milliseconds(400);
    limits.body_floor_rate = c.floor_rate;
    TestServer server(limits);
    Client client(server.port);
    client.send(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n");
    bool cut = false;
    for (const std::string& piece : c.sends) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!piece.empty() && ::send(client.fd, piece.data(), piece.size(), MSG_NOSIGNAL) != ssize_t(piece.size())) {
        cut = true;
      }
    }
    if (c.answer) {
      EXPECT_FALSE(cut);
      EXPECT_EQ(client.response(), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", c.answer}));
    } else {
      EXPECT_TRUE(cut || client.closed_silently(std::chrono::milliseconds(5000)));
    }
  }
}

// A body that keeps bringing bytes at the floor rate has, beyond its whole
// request's limit, the time those bytes take at that rate; one slower than
// it is ended, and so is one that stops.
TEST(HttpServer, ABodyAtTheFloorRateHasTheTimeItsBytesTake) {
  ServerLimits limits;
  limits.request_timeout = std::chrono::milliseconds(400);
  limits.body_floor_rate = 10;  // a byte every 100 ms
  TestServer server(limits);
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // before each of the body's 8 bytes
    bool answered;
  } cases[] = {
      // 800 ms in all, twice the whole request's limit.
      {"at the floor rate", std::chrono::milliseconds(100), true},
      {"at half of it", std::chrono::milliseconds(200), false},
      {"stopped past the request timeout", std::chrono::milliseconds(600), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port);
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n");
    bool cut = false;
    for (char byte : std::string("abcdefgh")) {
      std::this_thread::sleep_for(c.gap);
      if (::send(client.fd, &byte, 1, MSG_NOSIGNAL) != 1) cut = true;
      if (cut || (!c.answered && client.closed_silently(std::chrono::milliseconds(1)))) {
        cut = true;
        break;
      }
    }
    if (c.answered) {
      EXPECT_FALSE(cut);
      EXPECT_EQ(client.response(), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "abcdefgh"}));
    } else {
      EXPECT_TRUE(cut || client.closed_silently(std::chrono::milliseconds(5000)));
    }
  }
}

// Reads `body` bytes: `burst` at once every `gap` for `slow_for`, then the
// rest at once; the bytes read before the connection ended.
std::size_t read_in_bursts(Client& client, std::size_t body, std::size_t burst, std::chrono::milliseconds gap,
                           std::chrono::milliseconds slow_for) {
  std::vector<char> sink(64 * 1024);
  std::size_t got = 0;
  const auto slow_until = std::chrono::steady_clock::now() + slow_for;
  while (got < body) {
    const bool slow = std::chrono::steady_clock::now() < slow_until;
    const std::size_t until = slow ? std::min(body, got + burst) : body;
    while (got < until) {
      ssize_t n = ::recv(client.fd, sink.data(), std::min(sink.size(), until - got), 0);
      if (n <= 0) return got;
      got += static_cast<std::size_t>(n);
    }
    if (slow) std::this_thread::sleep_for(gap);
  }
  return got;
}

// Reads a reply's head; whether it came whole.
bool read_head(Client& client) {
  std::string head;
  for (char c; head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0; head.push_back(c)) {
    if (::recv(client.fd, &c, 1, 0) != 1) return false;
  }
  return true;
}

// A reader with a small receive buffer that takes its reply in bursts, a
// pause longer than the stall limit and the quiet age between them, has its
// window full while it pauses: beside fresh heads churning at the cap it is
// not the one closed, and its pauses are no stall while it keeps the floor
// rate on average.
TEST(HttpServer, ASlowReaderWhoseWindowKeepsReopeningIsNotCut) {
  ServerLimits limits = capped(6);
  limits.quiet_transfer_age = std::chrono::milliseconds(200);
  limits.reply_stall_timeout = std::chrono::milliseconds(1000);
  const struct Case {
    const char* name;
    bool churn;
  } cases[] = {{"beside fresh heads at the cap", true}, {"alone, its pauses past the stall limit", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(limits);
    std::atomic<bool> done{false};
    std::atomic<int> newcomers{0};
    std::thread churn([&] {
      std::vector<std::unique_ptr<Client>> heads;
      while (c.churn && !done) {
        heads.push_back(std::make_unique<Client>(server.port));
        heads.back()->send("GET /small HTTP/1.1\r\nHo");
        ++newcomers;
        if (heads.size() > 10) heads.erase(heads.begin());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    Client reader(server.port, 4096);
    reader.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    // Once its window is full, 64 KiB at once, then 16 KiB every 1.5 s,
    // some 10 KiB/s, for 5 s.
    ASSERT_TRUE(read_head(reader));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t got = read_in_bursts(reader, 64 * 1024, 64 * 1024, std::chrono::milliseconds(0),
                                     std::chrono::seconds(0));
    got += read_in_bursts(reader, (4u << 20) - got, 16 * 1024, std::chrono::milliseconds(1500),
                          std::chrono::seconds(5));
    done = true;
    churn.join();
    EXPECT_EQ(got, 4u << 20);
    if (c.churn) {
      EXPECT_GT(newcomers.load(), 50);
    }
  }
}

// Once answered, a connection whose reply's last bytes still wait in the
// socket for the peer is not idle: a peer taking them steadily, longer than
// the idle limit, gets them all and its connection goes on; one that takes
// none for the stall limit is ended.
TEST(HttpServer, AReplyLeftInTheSocketIsNotCutByTheIdleLimit) {
  ServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(500);
  limits.reply_stall_timeout = std::chrono::milliseconds(1000);
  // No allowance for bytes taken before a pause.
  limits.body_floor_rate = std::uint64_t{1} << 40;
  TestServer server(limits);
  const struct Case {
    const char* name;
    std::chrono::milliseconds pause;  // after the first megabyte
    bool goes_on;
  } cases[] = {{"taken steadily", std::chrono::milliseconds(0), true},
               {"a pause past the stall limit", std::chrono::milliseconds(3000), false}};
  const std::size_t whole = 4u << 20;
  const auto slow = std::chrono::seconds(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port, 256 * 1024);
    client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    // 64 KiB every 100 ms: the last write ends with megabytes still in the
    // socket, taken over some seconds; the last 512 KiB at once.
    ASSERT_TRUE(read_head(client));
    std::size_t got = read_in_bursts(client, 1u << 20, 64 * 1024, std::chrono::milliseconds(100), slow);
    std::this_thread::sleep_for(c.pause);
    got += read_in_bursts(client, whole - (512u << 10) - got, 64 * 1024, std::chrono::milliseconds(100), slow);
    got += read_in_bursts(client, whole - got, 64 * 1024, std::chrono::milliseconds(0), std::chrono::seconds(0));
    if (!c.goes_on) {
      EXPECT_TRUE(client.closed_silently());
      continue;
    }
    EXPECT_EQ(got, whole);
    client.send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.response(), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "small"}));
  }
}

// Sends a body of `length` declared bytes to `path`, one byte every `gap`,
// `most` at most; how many were sent before the server ended the connection.
std::size_t bytes_before_end(unsigned short port, const std::string& path, std::size_t length,
                             std::chrono::milliseconds gap, std::size_t most) {
  Client client(port);
  client.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
  for (std::size_t sent = 0; sent < std::min(length, most); ++sent) {
    if (client.closed_silently(gap)) return sent;
    if (::send(client.fd, "a", 1, MSG_NOSIGNAL) != 1) return sent;
  }
  return std::min(length, most);
}

// The time a body is given grows with the bytes it has brought, never with
// what it declares or its route takes, up to the cap on a whole request: a
// body far below the floor rate is ended soon on every route, one at the
// floor is answered, one past the cap is ended at it.
TEST(HttpServer, ABodyFarBelowTheFloorEndsWithinItsCapOnEveryRoute) {
  ServerLimits limits;
  limits.request_timeout = std::chrono::milliseconds(400);
  limits.body_floor_rate = 10;  // a byte every 100 ms
  limits.body_time_cap = std::chrono::milliseconds(1200);
  TestServer server(limits);
  using std::chrono::milliseconds;
  const struct Case {
    const char* name;
    const char* path;
    std::size_t length;
    milliseconds gap;
    std::size_t most_sent;  // before the end
  } cases[] = {
      // A byte every 250 ms: ended some 700 ms in, after two or three bytes.
      {"far below the floor, default limit", "/echo", 16, milliseconds(250), 5},
      {"far below the floor, a larger limit", "/echo-large", 1000, milliseconds(250), 5},
      {"far below the floor, read whole within a day's limit", "/echo-huge", 1000, milliseconds(250), 5},
      {"far below the floor, streamed within a day's limit", "/stream-huge", 1000, milliseconds(250), 5},
      // Twice the floor, for longer than the cap: ended there, some 24 bytes in.
      {"past the cap, a larger limit", "/echo-large", 100, milliseconds(50), 40},
      {"past the cap, read whole", "/echo-huge", 100, milliseconds(50), 40},
      {"past the cap, streamed", "/stream-huge", 100, milliseconds(50), 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(bytes_before_end(server.port, c.path, c.length, c.gap, c.most_sent + 1), c.most_sent);
  }
  // At the floor, eight bytes in 800 ms on each route: answered.
  for (const char* path : {"/echo", "/echo-large", "/echo-huge"}) {
    SCOPED_TRACE(path);
    Client client(server.port);
    client.send(std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n");
    for (char byte : std::string("abcdefgh")) {
      std::this_thread::sleep_for(milliseconds(100));
      ASSERT_EQ(::send(client.fd, &byte, 1, MSG_NOSIGNAL), 1);
    }
    EXPECT_EQ(client.response(), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "abcdefgh"}));
  }
}

// The server's socket of the connection from `client`: the bytes it holds
// for the peer (the send queue in /proc/net/tcp), nothing when it is gone.
std::optional<std::size_t> server_send_queue(unsigned short server_port, const Client& client) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(client.fd, reinterpret_cast<sockaddr*>(&local), &size);
  char wanted_local[16], wanted_remote[16];
  std::snprintf(wanted_local, sizeof wanted_local, ":%04X", server_port);
  std::snprintf(wanted_remote, sizeof wanted_remote, ":%04X", ntohs(local.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, ours, theirs, state, queues;
    fields >> slot >> ours >> theirs >> state >> queues;
    if (ours.ends_with(wanted_local) && theirs.ends_with(wanted_remote)) {
      return std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return std::nullopt;
}

// What the kernel tells of the peer adds up: the bytes it acknowledged and
// those the socket still holds are all that was written.
TEST(HttpServer, ThePeersTakeAddsUpToWhatWasWritten) {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  Client reader(acceptor.local_endpoint().port(), 8192);
  tcp::socket served = acceptor.accept();
  served.non_blocking(true);
  const std::string chunk(64 * 1024, 'x');
  std::size_t written = 0;
  boost::system::error_code ec;
  while (!ec) written += served.write_some(net::buffer(chunk), ec);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto held = wire::peer_take(served.native_handle());
  ASSERT_TRUE(held);
  EXPECT_GT(held->queued, 0u);
  EXPECT_LE(held->in_flight, held->queued);
  EXPECT_EQ(held->acked + held->queued, written);
  EXPECT_TRUE(held->window_full);
  // Taken whole: nothing held.
  EXPECT_EQ(read_bytes(reader, written).size(), written);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto taken = wire::peer_take(served.native_handle());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->queued, 0u);
  EXPECT_EQ(taken->acked, written);
}

// What one connection makes the kernel hold for its peer is within its send
// buffer, however much of a reply waits for the peer.
TEST(HttpServer, AConnectionsSocketHoldsNoMoreThanItsSendBuffer) {
  ServerLimits limits;
  TestServer server(limits);
  // Its own receive buffer as the kernel sizes it: the server's window grows.
  Client stalled(server.port, 0);
  stalled.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto queued = server_send_queue(server.port, stalled);
  ASSERT_TRUE(queued);
  // The kernel doubles what is asked, and may pass it by a segment.
  EXPECT_LE(*queued, 2 * limits.send_buffer_bytes + 64 * 1024);
  EXPECT_GT(*queued, 0u);
}

// A reply that moves, to a peer whose credentials passed, may have the
// kernel hold up to the raised buffer while the listener's total allows;
// every other peer's stays within the fixed one.
TEST(HttpServer, OnlyACredentialedPeersMovingReplyGetsARaisedSendBuffer) {
  struct Case {
    const char* name;
    const char* head;  // of a request for 16 MiB
    std::uint64_t raised_total;
    bool raised;
  };
  const Case cases[] = {
      {"credentialed", "GET /sized?16 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: till\r\n\r\n", 32u << 20, true},
      {"anonymous", "GET /sized?16 HTTP/1.1\r\nHost: x\r\n\r\n", 32u << 20, false},
      {"credentialed, no total left", "GET /sized?16 HTTP/1.1\r\nHost: x\r\nX-Terminal-ID: till\r\n\r\n", 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits;
    limits.credentialed_send_buffer_bytes = 2u << 20;
    limits.raised_send_total_bytes = c.raised_total;
    TestServer server(limits);
    Client reader(server.port, 64 * 1024);
    reader.send(c.head);
    // Not read at first, so the reply's write waits for the peer however
    // slowly the server runs; then taken for a while: it moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(read_bytes(reader, 1u << 20).size(), 1u << 20);
    const std::uint64_t fixed_bound = 2 * limits.send_buffer_bytes + 64 * 1024;
    std::optional<std::size_t> queued;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      queued = server_send_queue(server.port, reader);
      ASSERT_TRUE(queued);
    } while (c.raised && *queued <= fixed_bound && std::chrono::steady_clock::now() < deadline);
    if (c.raised) {
      EXPECT_GT(*queued, fixed_bound);
      EXPECT_LE(*queued, 2 * limits.credentialed_send_buffer_bytes + 64 * 1024);
    } else {
      EXPECT_LE(*queued, fixed_bound);
    }
  }
}

// A connection ended with its reply still leaving keeps its place until it
// has left: taken steadily it arrives whole and ends in order; at the cap
// it gives way as a kept-alive one does, and past the stall limit it ends,
// each time dropping what the socket held rather than leaving it to the
// kernel outside the table.
TEST(HttpServer, AClosingConnectionHoldsItsPlaceUntilItsReplyHasLeft) {
  TempFile file(std::string(128 * 1024, 'f'));
  const struct Case {
    const char* name;
    bool newcomer;
    std::chrono::milliseconds pause;
    bool whole;
  } cases[] = {{"taken at once", false, std::chrono::milliseconds(0), true},
               {"a newcomer at the cap", true, std::chrono::milliseconds(0), false},
               {"a pause past the stall limit", false, std::chrono::milliseconds(2500), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits = capped(1);
    limits.reply_stall_timeout = std::chrono::milliseconds(1000);
    limits.body_floor_rate = std::uint64_t{1} << 40;
    TestServer server(limits);
    Client reader(server.port);
    reader.send("GET /file?" + file.path.string() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The whole reply in the sockets, its write ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto queued = server_send_queue(server.port, reader);
    ASSERT_TRUE(queued);
    EXPECT_GT(*queued, 0u);
    std::unique_ptr<Client> newcomer;
    if (c.newcomer) {
      newcomer = std::make_unique<Client>(server.port);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(c.pause);
    if (c.whole) {
      auto [status, body] = reader.response();
      EXPECT_EQ(status, "HTTP/1.1 200 OK");
      EXPECT_EQ(body.size(), 128u * 1024);
      char byte;
      EXPECT_EQ(::recv(reader.fd, &byte, 1, 0), 0);
    } else {
      EXPECT_TRUE(ended_by_reset(reader));
    }
    if (newcomer) {
      newcomer->send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(newcomer->response(), (std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "small"}));
    }
  }
}

// A reader that takes its reply in bursts, its kernel holding what it has
// yet to read, as curl --limit-rate does: its pause past the stall limit is
// no stall while what it took keeps the floor rate on average since its
// request; a pause past that is.
TEST(HttpServer, AReaderInBurstsKeepsItsReplyWhileItAveragesTheFloorRate) {
  ServerLimits limits;
  limits.reply_stall_timeout = std::chrono::milliseconds(500);
  limits.body_floor_rate = 64 * 1024;
  TestServer server(limits);
  const struct Case {
    const char* name;
    // Of the time what its kernel took at first lasts at the floor rate.
    double pause_share;
    std::chrono::milliseconds pause_beyond;
    bool whole;
  } cases[] = {{"paused within its average", 0.5, std::chrono::milliseconds(0), true},
               {"paused past it", 1.0, std::chrono::milliseconds(1500), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client reader(server.port, 128 * 1024);
    const auto asked = std::chrono::steady_clock::now();
    reader.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int held = 0;
    ASSERT_EQ(::ioctl(reader.fd, FIONREAD, &held), 0);
    const auto lasts = std::chrono::milliseconds(std::uint64_t(held) * 1000 / limits.body_floor_rate);
    // Past the stall limit, whatever it took.
    ASSERT_GT(lasts * c.pause_share, std::chrono::milliseconds(700)) << held;
    std::this_thread::sleep_until(asked + std::chrono::duration_cast<std::chrono::milliseconds>(lasts * c.pause_share) +
                                  c.pause_beyond);
    auto [status, body] = reader.response();
    if (c.whole) {
      EXPECT_EQ(status, "HTTP/1.1 200 OK");
      EXPECT_EQ(body.size(), 4u << 20);
    } else {
      EXPECT_EQ(status, "short body");
    }
  }
}

// Descriptors this process holds now.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A closing connection whose reply waits in its socket leaves at once once
// its peer is gone (reset, or closed with its window shut), not after the
// stall limit; a peer that only closed its sending side and reads gets its
// reply whole.
TEST(HttpServer, AClosingConnectionWhosePeerIsGoneLeavesAtOnce) {
  TempFile file(std::string(128 * 1024, 'f'));
  const struct Case {
    const char* name;
    void (*end)(Client&);
    bool reads;
  } cases[] = {
      {"reset by its peer",
       [](Client& c) {
         const linger reset{1, 0};
         ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         ::close(c.fd);
         c.fd = -1;
       },
       false},
      {"closed with the reply unread",
       [](Client& c) {
         ::close(c.fd);
         c.fd = -1;
       },
       false},
      {"half-closed, its window shut", [](Client& c) { ::shutdown(c.fd, SHUT_WR); }, false},
      {"half-closed and reading", [](Client& c) { ::shutdown(c.fd, SHUT_WR); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerLimits limits;
    limits.reply_stall_timeout = std::chrono::milliseconds(20'000);
    TestServer server(limits);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t before = open_descriptors();
    Client reader(server.port);
    reader.send("GET /file?" + file.path.string() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The reply's write ended, its rest in the sockets.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto queued = server_send_queue(server.port, reader);
    ASSERT_TRUE(queued);
    ASSERT_GT(*queued, 0u);
    c.end(reader);
    if (c.reads) {
      auto [status, body] = reader.response();
      EXPECT_EQ(status, "HTTP/1.1 200 OK");
      EXPECT_EQ(body.size(), 128u * 1024);
      char byte;
      EXPECT_EQ(::recv(reader.fd, &byte, 1, 0), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The server's socket is closed: only the reader's own, if still open, is left.
    EXPECT_EQ(open_descriptors(), before + (reader.fd >= 0 ? 1 : 0));
  }
}

}  // namespace
}  // namespace velmora::app
