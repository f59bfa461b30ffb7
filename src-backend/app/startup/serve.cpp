/*
 * Takes the backend's loopback ports, serves the API and the pages on them, and turns a signal or
 * the end of standard input into a single stop. Ports are first bound by reserve_backend_ports and
 * listened on only in serve_backend, which picks the static export or the development proxy by the
 * runtime. Each listener gets the stop wrapped by keeping_the_port, so that its port is bound
 * again once the listener has closed. StopRequest keeps the first cause and wakes its waiters, and
 * ask_stop_on_signals is what asks it here.
 */
#include "app/startup/serve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/routes/api_routes.hpp"
#include "app/http/cors.hpp"
#include "app/dev_proxy/dev_proxy.hpp"
#include "app/startup/listener_bind.hpp"
#include "app/process/fatal_stop.hpp"
#include "app/http/http_server.hpp"
#include "app/process/runtime.hpp"
#include "app/http/static_pages.hpp"
#include "app/pipeline/head_credentials.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;
constexpr std::string_view kTarget = "velmora_pos_backend";

// Awaits with this token return the error code in a tuple instead of throwing, so a cancelled wait
// is an ordinary result that the coroutine can look at or drop.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// A hang-up its starter ignores (nohup) stays ignored.
bool hangup_ignored() {
  // With a null new action sigaction only reads the current one. If the call fails, the signal
  // counts as not ignored and will be caught.
  struct sigaction current {};
  return ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The default takes SIGINT and also the number that comes with a cancelled wait, which the caller
// does not use.
StopCause cause_of_signal(int number) {
  switch (number) {
    case SIGTERM: return StopCause::Terminate;
    case SIGHUP: return StopCause::Hangup;
    default: return StopCause::Interrupt;
  }
}

// Completes on the first of the stop signals, with which; `signals` keeps
// catching them after.
net::awaitable<StopCause> wait_for_stop_signal(net::signal_set& signals) {
  for (;;) {
    auto [ec, number] = co_await signals.async_wait(kTuple);
    // Cancelled: standard input ended first, the answer is not looked at.
    if (!ec || ec == net::error::operation_aborted) co_return cause_of_signal(number);
  }
}

// Takes the stop signals that come once the stop is asked: the stop already
// ends within its bound.
net::awaitable<void> swallow_later_signals(net::signal_set& signals) {
  // Ends only on an error, such as the cancellation of the wait; until then each further signal is
  // consumed without effect.
  for (;;) {
    auto [ec, number] = co_await signals.async_wait(kTuple);
    (void)number;
    if (ec) co_return;
  }
}

// Completes when standard input ends or cannot be read.
net::awaitable<void> wait_for_stdin_close() {
  using Channel = net::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Shared by the coroutine and the pool thread, because a blocking read cannot be cancelled and
  // may outlast this coroutine. The room for one message keeps a send that comes before the
  // receive has started.
  auto done = std::make_shared<Channel>(co_await net::this_coro::executor, 1);
  net::post(blocking_pool(), [done] {
    char chunk[8192];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      // Input is thrown away; only its end (0) or an error other than an interrupted call leaves
      // the loop.
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    done->try_send(boost::system::error_code{});
  });
  co_await done->async_receive(kTuple);
}

Router static_page_routes(Router router, const std::filesystem::path& export_root) {
  add_route(router, http::verb::get, "/", serve_frontend_index(export_root));
  add_route(router, http::verb::get, "/*path", serve_frontend_path(export_root));
  return router;
}

// From the stop on, a port stays taken (bound, not listened on: a connect is
// refused as with no backend) until the process ends, so that no client
// reconnecting meanwhile is given it as its own before the next backend
// takes it. Tried again each millisecond until the listener has closed.
net::awaitable<void> keep_port_until_the_end(tcp::endpoint endpoint) {
  // With pauses of a millisecond this gives up after about 200 ms at the least, leaving the port
  // free.
  constexpr int kTries = 200;
  net::steady_timer pause(co_await net::this_coro::executor);
  for (int tries = 0; tries < kTries; ++tries) {
    // Never closed: the process's end frees it.
    const int kept = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets the bind pass over connections left from serving, but not over a socket
    // still listening on the port. The bind therefore succeeds only once the listener has closed,
    // which is what the loop waits for.
    const int reuse = 1;
    if (kept >= 0 && ::setsockopt(kept, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
        ::bind(kept, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
      co_return;
    }
    // A failed try gives its descriptor back, so that 200 tries do not pile up 200 open sockets.
    if (kept >= 0) ::close(kept);
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(kTuple);
  }
}

// The keeping runs detached because this coroutine is the listener's own stop signal: awaiting the
// bind here would delay the very stop that closes the listener and lets the bind succeed.
net::awaitable<void> stop_then_keep_port(ShutdownSignal stop, tcp::endpoint endpoint) {
  co_await stop();
  net::co_spawn(co_await net::this_coro::executor, keep_port_until_the_end(endpoint), net::detached);
}

// Reads the endpoint at once, so it must be called before the acceptor is moved away. Where the
// endpoint cannot be read, the plain stop is returned and the port is not kept.
ShutdownSignal keeping_the_port(ShutdownSignal stop, const tcp::acceptor& listener) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint = listener.local_endpoint(ec);
  if (ec) return stop;
  return [stop = std::move(stop), endpoint] { return stop_then_keep_port(stop, endpoint); };
}

// Listens on a reserved port; a failure is the start's refusal.
void listen_or_stop(tcp::acceptor& acceptor, std::string_view name, std::string_view address) {
  if (auto listening = start_listening(acceptor); !listening.ok()) {
    fatal_stop("failed to bind " + std::string(name) + " listener at " + std::string(address) + ": " +
               listening.error());
  }
}

net::awaitable<void> serve_dev_server(tcp::acceptor api_listener, std::shared_ptr<AppState> state,
                                      ShutdownSignal stop) {
  // From here the kernel completes connects and queues them, so a client arriving while the routes
  // are built waits instead of being refused.
  listen_or_stop(api_listener, "backend", kApiListenerAddress);
  std::string origin = "http://" + std::string(kFrontendEntryAddress);
  auto client = std::make_shared<const DevFrontendClient>();
  Router router = build_api_router();
  add_route(router, http::verb::get, "/manifest.webmanifest", serve_web_manifest());
  add_route(router, http::verb::get, "/_next/hmr", proxy_dev_frontend_websocket_handler(client, origin));
  add_route(router, http::verb::get, "/", proxy_dev_frontend_handler(client, origin));
  add_route(router, http::verb::get, "/*path", proxy_dev_frontend_handler(client, origin));
  Service service = build_cors_layer()(router_service(std::move(router)));
  // Made in a statement of its own, because the call below moves the acceptor and the order in
  // which arguments are evaluated is not fixed.
  auto kept_stop = keeping_the_port(std::move(stop), api_listener);
  auto served = co_await serve_listener(std::move(api_listener), std::move(service), std::move(state),
                                        std::move(kept_stop), configured_server_limits(),
                                        answer_health_on_api_listener);
  if (!served.ok()) fatal_stop("backend api server failed: " + served.error());
}

net::awaitable<void> serve_static_export(tcp::acceptor api_listener, tcp::acceptor frontend_listener,
                                         std::filesystem::path export_root, std::shared_ptr<AppState> state,
                                         ShutdownSignal stop) {
  using namespace net::experimental::awaitable_operators;
  listen_or_stop(api_listener, "backend", kApiListenerAddress);
  listen_or_stop(frontend_listener, "frontend", kFrontendEntryAddress);
  logging::info(kTarget, "static frontend runtime ready", {{"frontend_dist_path", export_root.string()}});

  Router api_router = build_api_router();
  // A till's page downloads carry its credentials: its connection is marked by them.
  add_route(api_router, http::verb::get, "/", serve_frontend_index(export_root));
  // Marks the route just added, so it must directly follow its add_route; another route put in
  // between would get the mark instead.
  api_router.routes.back().notes_credentials = note_terminal_credentials;
  add_route(api_router, http::verb::get, "/manifest.webmanifest", serve_web_manifest());
  add_route(api_router, http::verb::get, "/*path", serve_frontend_path(export_root));
  api_router.routes.back().notes_credentials = note_terminal_credentials;
  Service api_service = build_cors_layer()(router_service(std::move(api_router)));
  // The pages' own port serves files only: no API routes, no CORS layer, and a null state passed
  // to serve_listener.
  Service frontend_service = router_service(static_page_routes(Router{}, export_root));

  // Each listener gets its own copy of the stop, as each has to keep a different port.
  auto api_stop = keeping_the_port(stop, api_listener);
  auto frontend_stop = keeping_the_port(stop, frontend_listener);
  // The && completes when both listeners have ended, so one finishing its drain early does not cut
  // off the other.
  auto [api_result, frontend_result] =
      co_await (serve_listener(std::move(api_listener), std::move(api_service), std::move(state), std::move(api_stop),
                               configured_server_limits(), answer_health_on_api_listener) &&
                serve_listener(std::move(frontend_listener), std::move(frontend_service), nullptr,
                               std::move(frontend_stop)));
  if (!api_result.ok()) fatal_stop("backend api server failed: " + api_result.error());
  if (!frontend_result.ok()) fatal_stop("frontend entry server failed: " + frontend_result.error());
}

}  // namespace

// The API's port is taken first. If the pages' port is then refused, returning destroys `ports`,
// which closes the API acceptor and frees its port again. Each port has its own wait of 5000 ms,
// so a start can spend about 10 seconds here before it is refused.
net::awaitable<TextResult<BackendPorts>> reserve_backend_ports(net::any_io_executor executor,
                                                               const FrontendRuntime& runtime,
                                                               const ShutdownSignal& stop) {
  auto api = co_await reserve_listener(executor, kApiListenerAddress, kPortHoldWait, stop);
  if (!api.ok()) {
    co_return "failed to bind backend listener at " + std::string(kApiListenerAddress) + ": " + api.error();
  }
  BackendPorts ports{std::move(api).value(), std::nullopt};
  if (std::holds_alternative<StaticExport>(runtime.value)) {
    auto pages = co_await reserve_listener(executor, kFrontendEntryAddress, kPortHoldWait, stop);
    if (!pages.ok()) {
      co_return "failed to bind frontend listener at " + std::string(kFrontendEntryAddress) + ": " + pages.error();
    }
    ports.pages = std::move(pages).value();
  }
  co_return std::move(ports);
}

net::awaitable<void> serve_backend(BackendPorts ports, FrontendRuntime runtime, std::shared_ptr<AppState> state,
                                   ShutdownSignal stop) {
  // Points into `runtime`, which the coroutine holds by value, so it stays valid across the await.
  if (const auto* static_export = std::get_if<StaticExport>(&runtime.value)) {
    // Reached when the ports were reserved for a different kind of runtime than the one served.
    if (!ports.pages) fatal_stop("failed to bind frontend listener at " + std::string(kFrontendEntryAddress));
    co_await serve_static_export(std::move(ports.api), std::move(*ports.pages),
                                 std::filesystem::path(static_export->frontend_dist_path), std::move(state),
                                 std::move(stop));
  } else {
    co_await serve_dev_server(std::move(ports.api), std::move(state), std::move(stop));
  }
}

std::string_view stop_cause_name(StopCause cause) {
  switch (cause) {
    case StopCause::Interrupt: return "interrupt";
    case StopCause::Terminate: return "terminate";
    case StopCause::StandardInputClosed: return "standard_input_closed";
    case StopCause::Hangup: return "hangup";
  }
  // Only for a value outside the enumerators; the switch has no default, so a compiler can warn
  // when a new cause lacks a name.
  return "interrupt";
}

// The timer serves as an event: its expiry lies at the clock's maximum, so waits on it end by
// cancellation.
StopRequest::StopRequest(net::any_io_executor executor)
    : asked_(std::move(executor), std::chrono::steady_clock::time_point::max()) {}

void StopRequest::ask(StopCause cause) {
  // Later causes change neither the cause nor the time. The cause is set before the cancel, since
  // cancelling wakes only waits already begun; a later wait() returns because it finds the cause.
  if (cause_) return;
  cause_ = cause;
  asked_at_ = std::chrono::steady_clock::now();
  asked_.cancel();
}

net::awaitable<void> StopRequest::wait() {
  // The timer never expires: asking cancels it, which ends every wait (as
  // does the caller's own cancellation).
  if (cause_) co_return;
  // Nothing suspends between the check and this wait, so on the one executor an ask cannot slip in
  // between and be missed.
  co_await asked_.async_wait(kTuple);
}

net::awaitable<void> ask_stop_on_signals(std::shared_ptr<StopRequest> stop, std::function<void(StopCause)> asked) {
  using namespace net::experimental::awaitable_operators;
  net::signal_set signals(co_await net::this_coro::executor, SIGINT, SIGTERM);
  boost::system::error_code not_added;
  // Adding SIGHUP installs a handler, which would undo an inherited ignore; hence the check before
  // it.
  if (!hangup_ignored()) signals.add(SIGHUP, not_added);
  if (not_added) logging::warn(kTarget, "hang-up signal not caught", {{"error", not_added.message()}});
  // The first to finish cancels the other. Index 0 is the signal wait with its cause, index 1 the
  // end of standard input, which carries no value.
  const auto cause = co_await (wait_for_stop_signal(signals) || wait_for_stdin_close());
  const StopCause first = cause.index() == 0 ? std::get<0>(cause) : StopCause::StandardInputClosed;
  // Another holder of the StopRequest may have asked already; then `asked` is not run for this
  // later cause.
  if (!stop->cause()) {
    stop->ask(first);
    if (asked) asked(first);
  }
  // Keeps `signals` alive. Destroying the set would restore the default handling, and a second
  // SIGTERM would then kill the process during its drain.
  co_await swallow_later_signals(signals);
}

}  // namespace velmora::app
