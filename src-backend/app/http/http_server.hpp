#pragma once

// The HTTP/1.1 server loop of a listener.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/http/http_limits.hpp"
#include "app/http/http_types.hpp"
#include "base/environment_setting.hpp"

namespace velmora::app {

using ShutdownSignal = std::function<net::awaitable<void>()>;

// The defaults, each replaceable at start by VELMORA_HTTP_HEADER_TIMEOUT_MS,
// VELMORA_HTTP_IDLE_TIMEOUT_MS, VELMORA_HTTP_REQUEST_TIMEOUT_MS,
// VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS, VELMORA_HTTP_BODY_TIME_CAP_MS,
// VELMORA_HTTP_FULL_WINDOW_AGE_MS, VELMORA_HTTP_REPLY_BUILD_WAIT_MS (each
// 1 ms to a day), VELMORA_HTTP_MAX_CONNECTIONS (at most 2^20),
// VELMORA_HTTP_REPLY_BUDGET_BYTES (at most 1 TiB),
// VELMORA_HTTP_SEND_BUFFER_BYTES and
// VELMORA_HTTP_CREDENTIALED_SEND_BUFFER_BYTES (at most 1 GiB),
// VELMORA_HTTP_RAISED_SEND_TOTAL_BYTES (0 to 1 TiB),
// VELMORA_HTTP_BODY_FLOOR_RATE (bytes a second, at most 2^32) or
// VELMORA_HTTP_TERMINAL_SHARE_PERCENT (1 to 100); server_settings lists them
// for the start's check, which refuses any other value.
const ServerLimits& configured_server_limits();
std::span<const WholeSetting> server_settings();

// Serves HTTP/1.1 on the listener, each connection on its own task. When
// `shutdown` completes: stop accepting, let every connection finish its
// request in progress for a second at most, then close those still open,
// whatever they wait on, and return without waiting for their tasks. When the coroutine
// is cancelled instead, the listener closes at once and open connections run on.
// Request bodies are read when the router asks for them (RouteRequest::read_body).
net::awaitable<TextResult<void>> serve_listener(net::ip::tcp::acceptor acceptor, Service service,
                                                std::shared_ptr<AppState> state, ShutdownSignal shutdown,
                                                ServerLimits limits = configured_server_limits(),
                                                FastAnswer fast = nullptr);

// Text/plain reply with the given status and text.
HttpResponse plain_text_response(http::status status, std::string_view text);

}  // namespace velmora::app
