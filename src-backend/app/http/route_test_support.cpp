// The in-process router driver of the tests: a request dispatched in a
// coroutine on its own io_context, compiled once; a reply's body read whole.

#include "app/http/route_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <string_view>
#include <utility>

#include "app/http/reply_file.hpp"

namespace velmora::app::testing {

namespace {

// Takes pointers into run_route's frame, which stay valid because io.run does not return before
// the guard is reset here.
net::awaitable<void> drive(const Router* router, HttpRequest* request, std::shared_ptr<AppState> state,
                           std::function<bool()> caller_left, Reply* out,
                           net::executor_work_guard<net::io_context::executor_type>* guard) {
  std::string target(request->target());
  auto q = target.find('?');
  std::string_view full(request->target());
  // The views point into the request's target, so the request must outlive the route. For /a?b=1 q
  // is 2, giving /a and b=1; without a question mark q + 1 would wrap to 0 and pass the whole
  // target as the query, hence the test.
  RouteRequest route{*request, full.substr(0, q),
                     q == std::string::npos ? std::string_view() : full.substr(q + 1), {}, std::move(state), {}};
  route.caller_left = std::move(caller_left);
  *out = co_await dispatch(*router, route);
  guard->reset();
}

}  // namespace

Reply run_route(const Router& router, HttpRequest& request, std::shared_ptr<AppState> state,
                std::function<bool()> caller_left) {
  net::io_context io;
  auto guard = net::make_work_guard(io);
  Reply reply;
  net::co_spawn(io, drive(&router, &request, std::move(state), std::move(caller_left), &reply, &guard), net::detached);
  io.run();
  return reply;
}

std::string reply_body(const Reply& reply) {
  if (!reply.body_file) return reply.message.body();
  std::string body(reply.body_file->size, '\0');
  auto read = read_reply_piece(*reply.body_file, 0, body);
  // A failed read comes back as text, so a test comparing bodies shows the reason.
  if (!read) return "unreadable: " + read.error();
  body.resize(*read);
  return body;
}

void run_coroutine(std::function<net::awaitable<void>()> work) {
  net::io_context io;
  auto guard = net::make_work_guard(io);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        // The function object stays in the outer frame until io.run returns, so what a coroutine
        // lambda captured is still there after it suspends.
        co_await work();
        guard.reset();
      },
      net::detached);
  io.run();
}

}  // namespace velmora::app::testing
