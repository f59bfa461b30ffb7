#pragma once

// A listener on a loopback port of its own for the server's tests, served by two threads until destroyed.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "app/http/http_server.hpp"

namespace velmora::app {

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
