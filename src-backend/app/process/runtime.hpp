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

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::app {

namespace net = boost::asio;

// The process runtime: async workers (one per logical processor and the
// realtime lane) and a separate pool for blocking work (file reads, database
// tasks, stdin). The first worker runs `io` (the main task, listeners,
// services); every other worker runs a lane of its own, an event loop the
// accepted connections are spread over. A loop with one thread hands work to
// itself without locking or waking others, and a lane's thread waits in its
// own poll instead of on one wake-up shared by all workers. One more thread
// runs `realtime`: the realtime channels' sockets and the fan-out of each
// committed write to them, away from the loops that answer requests.
struct Runtime {
  net::io_context io{1};
  std::vector<std::unique_ptr<net::io_context>> lanes;
  net::io_context realtime{1};
  std::vector<std::thread> workers;

  Runtime();
  ~Runtime();
  // Runs the lanes on new threads and `io` on the calling thread until stopped.
  void run_on_workers();
  void stop();
};

// The next lane for an accepted connection, in turn; none while no runtime
// runs its lanes (then the listener's own executor serves it).
std::optional<net::any_io_executor> next_connection_lane();

// The running runtime's realtime lane; none while no runtime runs.
std::optional<net::any_io_executor> realtime_lane();

// Descriptors the process may open: raises the soft limit to the hard one
// and answers the soft limit after (0 when it cannot be read).
std::uint64_t raise_descriptor_limit();

// The process-wide blocking pool (created on first use).
net::thread_pool& blocking_pool();

// Runs the loop until it stops; an exception escaping a handler is logged
// and the loop goes on with the next one.
void run_loop_guarded(net::io_context& loop, std::string_view name);

// Runs `work` on `pool` and resumes the caller on its own executor; an
// exception escaping `work` is thrown again in the caller.
template <class F>
auto run_blocking_on(net::thread_pool& pool, F work) -> net::awaitable<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto initiation = [&pool](auto handler, F work) {
    net::post(pool, [handler = std::move(handler), work = std::move(work)]() mutable {
      std::optional<T> result;
      std::exception_ptr failure;
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      auto executor = net::get_associated_executor(handler);
      net::post(executor, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
        std::move(handler)(failure, std::move(result));
      });
    });
  };
  std::optional<T> out = co_await net::async_initiate<decltype(net::use_awaitable),
                                                       void(std::exception_ptr, std::optional<T>)>(
      std::move(initiation), net::use_awaitable, std::move(work));
  co_return std::move(*out);
}

// run_blocking_on the process-wide blocking pool.
template <class F>
auto run_blocking(F work) -> net::awaitable<std::invoke_result_t<F&>> {
  return run_blocking_on(blocking_pool(), std::move(work));
}

}  // namespace velmora::app
