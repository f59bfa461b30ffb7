#pragma once

// Binding and serving the API and page listeners until shutdown.

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string_view>

#include "app/state/app_state.hpp"
#include "app/startup/bootstrap_payload.hpp"
#include "app/http/http_types.hpp"

namespace velmora::app {

inline constexpr std::string_view kApiListenerAddress = "127.0.0.1:41888";
inline constexpr std::string_view kFrontendEntryAddress = "127.0.0.1:41889";

// Resolves "host:port" and binds the first address that accepts; the last
// system error text otherwise.
TextResult<net::ip::tcp::acceptor> bind_listener(net::any_io_executor executor, std::string_view address);

// Serves the API listener (and, for a static export, the page listener) until
// Ctrl+C has drained them. Failures are fatal stops.
net::awaitable<void> serve_backend(net::ip::tcp::acceptor api_listener, std::string_view frontend_address,
                                   FrontendRuntime runtime, std::shared_ptr<AppState> state);

// Completes on the console interrupt (Ctrl+C).
net::awaitable<void> shutdown_signal();

// Completes when standard input ends or cannot be read; reading happens on
// the blocking pool and discards everything.
net::awaitable<void> wait_for_stdin_close();

}  // namespace velmora::app
