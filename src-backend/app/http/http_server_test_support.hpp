#pragma once

// The server tests' loopback listener (served by two threads until destroyed), their client socket and their wait for a build's room.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/http/http_server.hpp"

namespace velmora::app {

// A blocking socket connected to the loopback `port`, with a 10 s receive
// timeout and `receive_buffer` bytes of receive buffer (0: as the kernel sizes it).
inline int connect_loopback(unsigned short port, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// A test service's wait for its build's room, for the terminal its
// X-Terminal-ID names: none to go on with the build, else the reply to give.
inline net::awaitable<std::optional<Reply>> wait_for_build_room(RouteRequest& request, std::string_view kind) {
  if (auto terminal = request.http.find("X-Terminal-ID"); terminal != request.http.end()) {
    request.credentials_shown(terminal->value());
  }
  switch (co_await request.reserve_reply_build(kind)) {
    case BuildRoom::Go:
      co_return std::nullopt;
    case BuildRoom::Gone:
      co_return Reply{};
    case BuildRoom::Refused:
      break;
    case BuildRoom::Crowded:
      co_return Reply(plain_text_response(http::status::too_many_requests, "crowded"));
  }
  co_return Reply(plain_text_response(http::status::service_unavailable, "refused"));
}

template <net::awaitable<Reply> (*service)(RouteRequest&)>
struct LoopbackListener {
  net::io_context io;
  net::steady_timer stop{io, std::chrono::steady_clock::time_point::max()};
  unsigned short port = 0;
  std::vector<std::thread> threads;

  explicit LoopbackListener(ServerLimits limits = {}) {
    net::ip::tcp::acceptor acceptor(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    ShutdownSignal shutdown = [this]() -> net::awaitable<void> {
      boost::system::error_code ec;
      co_await stop.async_wait(net::redirect_error(net::use_awaitable, ec));
    };
    net::co_spawn(io, serve_listener(std::move(acceptor), service, nullptr, shutdown, limits), net::detached);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~LoopbackListener() {
    net::post(io, [this] { stop.cancel(); });
    for (auto& t : threads) t.join();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
};

}  // namespace velmora::app
