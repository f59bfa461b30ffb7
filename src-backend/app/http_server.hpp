#pragma once

// The HTTP/1.1 server loop of a listener.

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/http_types.hpp"

namespace velmora::app {

// Largest request body the server reads; handlers apply their own limits.
inline constexpr std::uint64_t kMaxRequestBody = 64ull * 1024 * 1024;

using ShutdownSignal = std::function<net::awaitable<void>()>;

// Serves HTTP/1.1 on the listener, each connection on its own task. When
// `shutdown` completes: stop accepting, let every connection finish its
// request in progress, wait for all of them and return. When the coroutine
// is cancelled instead, the listener closes at once and open connections run on.
net::awaitable<TextResult<void>> serve_listener(net::ip::tcp::acceptor acceptor, Service service,
                                                std::shared_ptr<AppState> state, ShutdownSignal shutdown);

// Text/plain reply with the given status and text.
HttpResponse plain_text_response(http::status status, std::string_view text);

}  // namespace velmora::app
