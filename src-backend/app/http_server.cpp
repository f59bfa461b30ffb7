#include "app/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/http_wire.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

using wire::BodyReader;
using wire::Parser;

constexpr std::string_view kTarget = "velmora_pos_backend";

struct ConnectionEntry {
  net::any_io_executor executor;
  beast::tcp_stream* stream;
  bool idle;
};

// Book-keeping shared by a listener and its connections.
struct ServerShared {
  std::mutex mutex;
  bool draining = false;
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, ConnectionEntry> connections;
  // Receives one message when draining and no connection is left.
  net::experimental::concurrent_channel<void(boost::system::error_code)> drained;
  const ServerLimits limits;
  const FastAnswer fast;
  // Open connections, upgraded ones included.
  std::atomic<std::size_t> open{0};
  // Refusals at the connection cap; touched by the accept loop only.
  std::uint64_t refused_since_log = 0;
  std::optional<std::chrono::steady_clock::time_point> last_refusal_log;

  ServerShared(net::any_io_executor executor, ServerLimits server_limits, FastAnswer fast_answer)
      : drained(std::move(executor), 1), limits(server_limits), fast(fast_answer) {}

  std::uint64_t add(net::any_io_executor executor, beast::tcp_stream* stream) {
    std::lock_guard lock(mutex);
    auto id = next_id++;
    connections.emplace(id, ConnectionEntry{std::move(executor), stream, false});
    return id;
  }

  // Marks the connection idle (waiting for a request) or busy; false when draining.
  bool set_idle(std::uint64_t id, bool idle) {
    std::lock_guard lock(mutex);
    connections.at(id).idle = idle;
    return !draining;
  }

  bool is_draining() {
    std::lock_guard lock(mutex);
    return draining;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex);
    connections.erase(id);
    if (draining && connections.empty()) drained.try_send(boost::system::error_code{});
  }

  void begin_drain(const std::shared_ptr<ServerShared>& self) {
    std::lock_guard lock(mutex);
    draining = true;
    for (auto& [id, entry] : connections) {
      if (!entry.idle) continue;
      net::post(entry.executor, [self, id = id] {
        std::lock_guard inner(self->mutex);
        auto it = self->connections.find(id);
        if (it != self->connections.end() && it->second.idle) it->second.stream->cancel();
      });
    }
    if (connections.empty()) drained.try_send(boost::system::error_code{});
  }

  // Logs refusals at the cap at most once a second, with their count.
  void note_refused() {
    ++refused_since_log;
    auto now = std::chrono::steady_clock::now();
    if (last_refusal_log && now - *last_refusal_log < std::chrono::seconds(1)) return;
    logging::warn(kTarget, "connection limit reached, new connections are closed",
                  {{"max_connections", limits.max_connections}, {"refused", refused_since_log}});
    refused_since_log = 0;
    last_refusal_log = now;
  }
};

// One place under the connection cap, given back when the connection ends.
struct ConnectionSlot {
  std::shared_ptr<ServerShared> shared;
  explicit ConnectionSlot(std::shared_ptr<ServerShared> s) : shared(std::move(s)) { ++shared->open; }
  ConnectionSlot(ConnectionSlot&& other) noexcept : shared(std::move(other.shared)) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (shared) --shared->open;
  }
};

struct RemoveOnExit {
  std::shared_ptr<ServerShared> shared;
  std::uint64_t id;
  bool active = true;
  void release() {
    if (active) shared->remove(id);
    active = false;
  }
  ~RemoveOnExit() { release(); }
};

net::awaitable<void> serve_connection(std::shared_ptr<ServerShared> shared, Service service,
                                      std::shared_ptr<AppState> state, tcp::socket socket,
                                      [[maybe_unused]] ConnectionSlot slot) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  RemoveOnExit registration{shared, shared->add(stream.get_executor(), &stream)};
  for (bool first_request = true;; first_request = false) {
    if (!shared->set_idle(registration.id, true)) break;
    Parser parser;
    parser.body_limit(boost::none);  // bodies are measured against their route's limit
    auto head_ec = co_await wire::read_headers(stream, buffer, parser, shared->limits, first_request);
    shared->set_idle(registration.id, false);
    if (head_ec) {
      if (wire::is_framing_error(head_ec)) co_await wire::write_bad_request(stream);
      break;
    }
    // A body whose length only the end of the connection would tell.
    if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
      co_await wire::write_bad_request(stream);
      break;
    }
    HttpRequest& request = parser.get();
    BodyReader body{stream, buffer, parser, shared->limits.body_timeout, {}, {}};
    Reply reply;
    if (!(shared->fast && parser.is_done() && shared->fast(request, reply.message))) {
      std::string_view target = request.target();
      auto question = target.find('?');
      RouteRequest route_request{
          request, target.substr(0, question),
          question == std::string_view::npos ? std::string_view{} : target.substr(question + 1),
          {}, state, [&body](std::uint64_t limit) { return wire::read_body(body, limit); }};
      try {
        reply = co_await service(route_request);
      } catch (const std::exception& e) {
        logging::error(kTarget, "request handler failed", {{"error", e.what()}});
        reply = Reply(plain_text_response(http::status::internal_server_error, "internal server error"));
      }
    }
    if (body.outcome == BodyRead::Failed) {
      if (wire::is_framing_error(body.error)) co_await wire::write_bad_request(stream);
      break;
    }
    bool body_left = !parser.is_done();
    bool head_only = request.method() == http::verb::head;
    if (reply.upgrade && !reply.write_message_first) {
      registration.release();
      stream.expires_never();
      UpgradedConnection upgraded{std::move(stream), std::move(buffer), parser.release()};
      co_await reply.upgrade(std::move(upgraded));
      co_return;
    }
    bool keep_alive = !reply.upgrade && !body_left && request.keep_alive() && !shared->is_draining();
    if (!reply.upgrade) reply.message.keep_alive(keep_alive);
    if (!co_await wire::write_reply(stream, reply, head_only)) break;
    if (reply.upgrade) {
      registration.release();
      stream.expires_never();
      UpgradedConnection upgraded{std::move(stream), std::move(buffer), parser.release()};
      co_await reply.upgrade(std::move(upgraded));
      co_return;
    }
    if (body_left) {
      co_await wire::discard_rest(stream);
      co_return;
    }
    if (!keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

net::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<ServerShared> shared, Service service,
                                 std::shared_ptr<AppState> state) {
  for (;;) {
    auto strand = net::make_strand(acceptor.get_executor());
    auto [ec, socket] = co_await acceptor.async_accept(strand, kTuple);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Transient accept failures (e.g. too many open files): pause, then go on.
      net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (shared->open.load() >= shared->limits.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
      shared->note_refused();
      continue;
    }
    net::co_spawn(strand, serve_connection(shared, service, state, std::move(socket), ConnectionSlot(shared)),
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
  if (ec != std::errc{} || end != view.data() + view.size() || value == 0) return std::nullopt;
  return value;
}

ServerLimits limits_from_environment() {
  ServerLimits limits;
  auto time = [](const char* name, std::chrono::milliseconds& into) {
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
  response.prepare_payload();
  return response;
}

const ServerLimits& configured_server_limits() {
  static const ServerLimits limits = limits_from_environment();
  return limits;
}

net::awaitable<TextResult<void>> serve_listener(tcp::acceptor acceptor, Service service,
                                                std::shared_ptr<AppState> state, ShutdownSignal shutdown,
                                                ServerLimits limits, FastAnswer fast) {
  using namespace net::experimental::awaitable_operators;
  auto shared = std::make_shared<ServerShared>(acceptor.get_executor(), limits, fast);
  auto finished = co_await (accept_loop(acceptor, shared, std::move(service), std::move(state)) || shutdown());
  beast::error_code ignored;
  if (finished.index() == 0) {
    // Abandoned: close the listener, leave the connections running.
    acceptor.close(ignored);
    co_return TextResult<void>{};
  }
  // Mark the drain before the listener closes, so no answer sent after the
  // close keeps its connection alive.
  shared->begin_drain(shared);
  acceptor.close(ignored);
  co_await shared->drained.async_receive(kTuple);
  co_return TextResult<void>{};
}

}  // namespace velmora::app
