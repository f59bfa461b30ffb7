#pragma once

// The HTTP/1.1 server loop of a listener.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/http/http_limits.hpp"
#include "app/http/http_types.hpp"

namespace velmora::app {

using ShutdownSignal = std::function<net::awaitable<void>()>;

// The defaults, each replaceable at start by a positive number in
// VELMORA_HTTP_HEADER_TIMEOUT_MS, VELMORA_HTTP_IDLE_TIMEOUT_MS,
// VELMORA_HTTP_REQUEST_TIMEOUT_MS, VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS,
// VELMORA_HTTP_MAX_CONNECTIONS, VELMORA_HTTP_REPLY_BUDGET_BYTES,
// VELMORA_HTTP_BODY_FLOOR_RATE (bytes a second, at most 2^32),
// VELMORA_HTTP_BODY_TIME_CAP_MS, VELMORA_HTTP_FULL_WINDOW_AGE_MS,
// VELMORA_HTTP_REPLY_BUILD_WAIT_MS, VELMORA_HTTP_SEND_BUFFER_BYTES (at most
// 1 GiB) or VELMORA_HTTP_TERMINAL_SHARE_PERCENT (at most 100).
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

// Text/plain reply with the given status and text.
HttpResponse plain_text_response(http::status status, std::string_view text);

}  // namespace velmora::app
