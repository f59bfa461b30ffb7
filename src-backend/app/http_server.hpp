#pragma once

// The HTTP/1.1 server loop of a listener.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/http_types.hpp"

namespace velmora::app {

using ShutdownSignal = std::function<net::awaitable<void>()>;

// Answers a bodiless request on the connection's own task, before the
// service, when it can: the bytes of the whole answer made for that
// keep-alive choice (see serialized_reply), or null for the service to answer.
using FastAnswer = const std::string* (*)(const HttpRequest& request, bool keep_alive);

// Time and connection limits of a listener.
struct ServerLimits {
  // From accepting a connection, or from the first byte of a later request,
  // to the end of the request headers.
  std::chrono::milliseconds header_timeout{10'000};
  // Between the end of an answer and the first byte of the next request.
  std::chrono::milliseconds idle_timeout{60'000};
  // From the same start to the end of the body, for a route that takes up to
  // kDefaultBodyLimit; a route that takes more gets it in proportion.
  std::chrono::milliseconds request_timeout{30'000};
  // The longest a reply may wait for the peer to take any of its bytes; the
  // connection ends then. A peer that keeps taking bytes is never cut.
  std::chrono::milliseconds reply_stall_timeout{30'000};
  // Open connections. A new one at the cap closes the connection idle the
  // longest since its answer or, when none is, the one reading its request
  // or waiting for the peer to take a reply the longest. Upgraded connections are never closed for it and count only
  // while the cap is not reached; a new connection is closed at once only
  // when the HTTP connections fill the cap themselves and all are busy.
  std::size_t max_connections = 256;
  // A request whose reading began less than this ago goes last at the cap.
  std::chrono::milliseconds fresh_request_age{1'000};
};

// The defaults, each replaceable at start by a positive number in
// VELMORA_HTTP_HEADER_TIMEOUT_MS, VELMORA_HTTP_IDLE_TIMEOUT_MS,
// VELMORA_HTTP_REQUEST_TIMEOUT_MS, VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS or
// VELMORA_HTTP_MAX_CONNECTIONS.
const ServerLimits& configured_server_limits();

// Serves HTTP/1.1 on the listener, each connection on its own task. When
// `shutdown` completes: stop accepting, let every connection finish its
// request in progress, wait for all of them and return. When the coroutine
// is cancelled instead, the listener closes at once and open connections run on.
// Request bodies are read when the router asks for them (RouteRequest::read_body).
net::awaitable<TextResult<void>> serve_listener(net::ip::tcp::acceptor acceptor, Service service,
                                                std::shared_ptr<AppState> state, ShutdownSignal shutdown,
                                                ServerLimits limits = configured_server_limits(),
                                                FastAnswer fast = nullptr);

// The bytes the server writes for a plain reply: with keep-alive set as
// given and the length header made, only the head for HEAD.
std::string serialized_reply(HttpResponse message, bool keep_alive, bool head_only);

// Text/plain reply with the given status and text.
HttpResponse plain_text_response(http::status status, std::string_view text);

}  // namespace velmora::app
