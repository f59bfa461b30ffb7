/*
 * Accepts connections for a listener, holds them to a cap and drains them at shutdown. The accept
 * loop runs against the shutdown signal: whichever ends first decides between a drain that waits
 * for open connections and an abandoned listener that leaves them running. Both sides share one
 * ServerShared, kept alive by shared pointers, where connections enter and leave a table. The
 * drain ends when that table is empty.
 */
#include "app/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/http_server_shared.hpp"
#include "app/runtime.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;
// Errors come back as values in a tuple instead of exceptions, so the loops below can tell a
// cancelled wait from a failed one.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

using server::ConnectionSlot;
using server::ServerShared;

constexpr std::string_view kTarget = "velmora_pos_backend";

}  // namespace

namespace server {

ServerShared::ServerShared(net::any_io_executor executor, ServerLimits server_limits, FastAnswer fast_answer)
    : drained(std::move(executor), 1), limits(server_limits), fast(fast_answer) {}

std::uint64_t ServerShared::add(wire::ServerStream* stream) {
  std::lock_guard lock(mutex);
  auto id = next_id++;
  // The table holds a bare pointer, so a connection must call remove with this id before its
  // stream is destroyed; begin_drain calls through the pointer under the same lock.
  connections.emplace(id, stream);
  return id;
}

void ServerShared::remove(std::uint64_t id) {
  std::lock_guard lock(mutex);
  connections.erase(id);
  // This and begin_drain may both find the table empty and send. The channel has room for one
  // message, so a second try_send fails harmlessly and a single receive is enough.
  if (draining && connections.empty()) drained.try_send(boost::system::error_code{});
}

void ServerShared::begin_drain() {
  // Set before the table is read: a connection that turns idle after its
  // look below sees the drain itself.
  draining.store(true);
  std::lock_guard lock(mutex);
  for (auto& [id, stream] : connections) stream->interrupt_if_idle();
  if (connections.empty()) drained.try_send(boost::system::error_code{});
}

void ServerShared::note_refused() {
  ++refused_since_log;
  auto now = std::chrono::steady_clock::now();
  // The first refusal is logged at once with a count of 1; those within the next second are just
  // counted and reported by the first refusal after it.
  if (last_refusal_log && now - *last_refusal_log < std::chrono::seconds(1)) return;
  logging::warn(kTarget, "connection limit reached, new connections are closed",
                {{"max_connections", limits.max_connections}, {"refused", refused_since_log}});
  refused_since_log = 0;
  last_refusal_log = now;
}

}  // namespace server

namespace {

net::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<ServerShared> shared, Service service,
                                 std::shared_ptr<AppState> state) {
  for (;;) {
    // On the next lane of the runtime, or on the listener's own executor.
    auto lane = next_connection_lane();
    auto [ec, socket] = co_await acceptor.async_accept(lane ? *lane : acceptor.get_executor(), kTuple);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Transient accept failures (e.g. too many open files): pause, then go on.
      net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    // The loop checks the cap before it takes a slot. The slot is built in the call below, still
    // inside this loop, so the count has risen before the next accept.
    if (shared->open.load() >= shared->limits.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
      shared->note_refused();
      continue;
    }
    // Read before the spawn, because the same call moves the socket away and the order in which
    // arguments are evaluated is not fixed.
    auto executor = socket.get_executor();
    net::co_spawn(executor, server::serve_connection(shared, service, state, std::move(socket), ConnectionSlot(shared)),
                  net::detached);
  }
}

// A positive whole number from the environment.
std::optional<std::uint64_t> positive_from_environment(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  std::string_view view(text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The whole text must be digits: "250" is taken, while "250ms", "-1", an empty text, zero and a
  // number too large for 64 bits count as not set.
  if (ec != std::errc{} || end != view.data() + view.size() || value == 0) return std::nullopt;
  return value;
}

ServerLimits limits_from_environment() {
  ServerLimits limits;
  auto time = [](const char* name, std::chrono::milliseconds& into) {
    // Writes only on a usable value, so a bad setting leaves the default in place.
    if (auto ms = positive_from_environment(name)) into = std::chrono::milliseconds(*ms);
  };
  time("VELMORA_HTTP_HEADER_TIMEOUT_MS", limits.header_timeout);
  time("VELMORA_HTTP_IDLE_TIMEOUT_MS", limits.idle_timeout);
  time("VELMORA_HTTP_BODY_TIMEOUT_MS", limits.body_timeout);
  if (auto count = positive_from_environment("VELMORA_HTTP_MAX_CONNECTIONS")) limits.max_connections = *count;
  return limits;
}

}  // namespace

HttpResponse plain_text_response(http::status status, std::string_view text) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text);
  // Comes after the body is set, since it derives the Content-Length from it.
  response.prepare_payload();
  return response;
}

const ServerLimits& configured_server_limits() {
  // Read once, at the first call; later changes to the environment have no effect.
  static const ServerLimits limits = limits_from_environment();
  return limits;
}

net::awaitable<TextResult<void>> serve_listener(tcp::acceptor acceptor, Service service,
                                                std::shared_ptr<AppState> state, ShutdownSignal shutdown,
                                                ServerLimits limits, FastAnswer fast) {
  using namespace net::experimental::awaitable_operators;
  auto shared = std::make_shared<ServerShared>(acceptor.get_executor(), limits, fast);
  // The side that finishes first cancels the other. Index 0 means that the accept loop ended by
  // itself or was cancelled from outside, index 1 that shutdown was asked for.
  auto finished = co_await (accept_loop(acceptor, shared, std::move(service), std::move(state)) || shutdown());
  beast::error_code ignored;
  if (finished.index() == 0) {
    // Abandoned: close the listener, leave the connections running.
    acceptor.close(ignored);
    co_return TextResult<void>{};
  }
  // Mark the drain before the listener closes, so no answer sent after the
  // close keeps its connection alive.
  shared->begin_drain();
  acceptor.close(ignored);
  // If the table was already empty, the message is waiting in the channel and this returns at
  // once.
  co_await shared->drained.async_receive(kTuple);
  co_return TextResult<void>{};
}

}  // namespace velmora::app
