#pragma once

// The process runtime: async workers and the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::app {

namespace net = boost::asio;

// The process runtime: async workers (one per logical processor) and a
// separate pool for blocking work (file reads, database tasks, stdin).
struct Runtime {
  net::io_context io;
  std::vector<std::thread> workers;

  Runtime();
  ~Runtime();
  // Runs the async workers on new threads plus the calling thread until stopped.
  void run_on_workers();
  void stop();
};

// The process-wide blocking pool (created on first use).
net::thread_pool& blocking_pool();

// Runs `work` on the blocking pool and resumes the caller on its own executor.
template <class F>
auto run_blocking(F work) -> net::awaitable<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto initiation = [](auto handler, F work) {
    net::post(blocking_pool(), [handler = std::move(handler), work = std::move(work)]() mutable {
      T result = work();
      auto executor = net::get_associated_executor(handler);
      net::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  return net::async_initiate<decltype(net::use_awaitable), void(T)>(std::move(initiation), net::use_awaitable,
                                                                     std::move(work));
}

}  // namespace velmora::app
