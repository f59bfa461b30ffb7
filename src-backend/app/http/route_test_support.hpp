#pragma once

// Test driver of the in-process router: one request answered as the server
// would, the body it sends, and a coroutine run to its end on a fresh
// io_context (compiled once in route_test_support.cpp).

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/http/http_types.hpp"
#include "app/http/router.hpp"

namespace velmora::app::testing {

// The reply of `router` to `request`, dispatched in a coroutine of its own;
// `caller_left`, when given, tells the route whether its caller has gone
// (RouteRequest::caller_left).
Reply run_route(const Router& router, HttpRequest& request, std::shared_ptr<AppState> state,
                std::function<bool()> caller_left = nullptr);

// The body the server sends for `reply`: the message's, or its file's read whole.
std::string reply_body(const Reply& reply);

// Runs `work` on a fresh io_context until it and everything it started end.
void run_coroutine(std::function<net::awaitable<void>()> work);

}  // namespace velmora::app::testing
