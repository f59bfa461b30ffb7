#pragma once

// Running a task on the database's blocking pool from a coroutine.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "database/db_gates.hpp"

namespace velmora::db {

// Runs `f` on the blocking pool and waits for it; a task that throws gives
// DB_RUNTIME_UNAVAILABLE "{failure_prefix}{what}". Once started, the task
// runs to its end even when the waiting coroutine is dropped.
template <class R, class F>
boost::asio::awaitable<Result<R>> run_blocking(boost::asio::thread_pool& pool, F f,
                                               std::string failure_prefix = std::string(BLOCKING_TASK_FAILED)) {
  using Outcome = std::optional<Result<R>>;
  auto initiate = [&pool](auto handler, F task) {
    boost::asio::post(pool, [handler = std::move(handler), task = std::move(task)]() mutable {
      Outcome out;
      std::string failure;
      try {
        out.emplace(task());
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::dispatch(ex, [handler = std::move(handler), out = std::move(out),
                                 failure = std::move(failure)]() mutable {
        std::move(handler)(std::move(out), std::move(failure));
      });
    });
  };
  auto [out, failure] = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                               void(Outcome, std::string)>(
      initiate, boost::asio::use_awaitable, std::move(f));
  if (!out) co_return db_unavailable(failure_prefix + failure);
  co_return std::move(*out);
}

}  // namespace velmora::db
