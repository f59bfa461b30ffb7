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
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <mutex>
#include <unordered_map>

#include "base/log.hpp"

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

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

  explicit ServerShared(net::any_io_executor executor) : drained(std::move(executor), 1) {}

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

bool has_no_body_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

void finish_headers(HttpResponse& message) {
  if (!has_no_body_status(message.result_int())) message.prepare_payload();
}

net::awaitable<bool> write_streamed(beast::tcp_stream& stream, Reply& reply, bool head_only) {
  http::response<http::buffer_body> response{reply.message.result(), reply.message.version()};
  for (const auto& field : reply.message) response.insert(field.name_string(), field.value());
  response.keep_alive(reply.message.keep_alive());
  if (!head_only && !response.has_content_length()) response.chunked(true);
  response.body().data = nullptr;
  response.body().more = !head_only;
  http::response_serializer<http::buffer_body> serializer{response};
  auto [ec, n] = co_await http::async_write_header(stream, serializer, kTuple);
  if (ec) co_return false;
  if (head_only) co_return true;
  for (;;) {
    auto piece = co_await reply.body_stream();
    if (!piece.ok()) co_return false;
    std::optional<std::string> chunk = std::move(piece).value();
    if (chunk && chunk->empty()) continue;
    response.body().data = chunk ? chunk->data() : nullptr;
    response.body().size = chunk ? chunk->size() : 0;
    response.body().more = chunk.has_value();
    auto [wec, wn] = co_await http::async_write(stream, serializer, kTuple);
    if (wec && wec != http::error::need_buffer) co_return false;
    if (!chunk) co_return true;
  }
}

net::awaitable<void> serve_connection(std::shared_ptr<ServerShared> shared, Service service,
                                      std::shared_ptr<AppState> state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  RemoveOnExit registration{shared, shared->add(stream.get_executor(), &stream)};
  for (;;) {
    if (!shared->set_idle(registration.id, true)) break;
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    auto [head_ec, head_n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    shared->set_idle(registration.id, false);
    boost::system::error_code read_ec = head_ec;
    if (!read_ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> proceed{http::status::continue_, 11};
      auto [continue_ec, continue_n] = co_await http::async_write(stream, proceed, kTuple);
      read_ec = continue_ec;
    }
    if (!read_ec && !parser.is_done()) {
      auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, kTuple);
      read_ec = body_ec;
    }
    if (read_ec) {
      if (read_ec == http::error::body_limit) {
        HttpResponse too_large = plain_text_response(http::status::payload_too_large, "request body is too large");
        too_large.keep_alive(false);
        co_await http::async_write(stream, too_large, kTuple);
      } else if (read_ec.category() == http::make_error_code(http::error::bad_target).category() && read_ec != http::error::end_of_stream &&
                 read_ec != http::error::partial_message) {
        HttpResponse bad = plain_text_response(http::status::bad_request, "bad request");
        bad.keep_alive(false);
        co_await http::async_write(stream, bad, kTuple);
      }
      break;
    }
    HttpRequest request = parser.release();
    std::string_view target = request.target();
    auto question = target.find('?');
    RouteRequest route_request{request, target.substr(0, question),
                               question == std::string_view::npos ? std::string_view{} : target.substr(question + 1),
                               {}, state};
    Reply reply;
    try {
      reply = co_await service(route_request);
    } catch (const std::exception& e) {
      logging::error("velmora_pos_backend", "request handler failed", {{"error", e.what()}});
      reply = Reply(plain_text_response(http::status::internal_server_error, "internal server error"));
    }
    bool head_only = request.method() == http::verb::head;
    if (reply.upgrade && !reply.write_message_first) {
      registration.release();
      UpgradedConnection upgraded{std::move(stream), std::move(buffer), std::move(request)};
      co_await reply.upgrade(std::move(upgraded));
      co_return;
    }
    bool keep_alive = !reply.upgrade && request.keep_alive() && !shared->is_draining();
    if (!reply.upgrade) reply.message.keep_alive(keep_alive);
    bool written = false;
    if (reply.body_stream) {
      written = co_await write_streamed(stream, reply, head_only);
    } else {
      finish_headers(reply.message);
      if (head_only) {
        reply.message.body().clear();
        http::response_serializer<http::string_body> serializer{reply.message};
        auto [ec, n] = co_await http::async_write_header(stream, serializer, kTuple);
        written = !ec;
      } else {
        auto [ec, n] = co_await http::async_write(stream, reply.message, kTuple);
        written = !ec;
      }
    }
    if (!written) break;
    if (reply.upgrade) {
      registration.release();
      UpgradedConnection upgraded{std::move(stream), std::move(buffer), std::move(request)};
      co_await reply.upgrade(std::move(upgraded));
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
    net::co_spawn(strand, serve_connection(shared, service, state, std::move(socket)), net::detached);
  }
}

}  // namespace

HttpResponse plain_text_response(http::status status, std::string_view text) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text);
  response.prepare_payload();
  return response;
}

net::awaitable<TextResult<void>> serve_listener(tcp::acceptor acceptor, Service service,
                                                std::shared_ptr<AppState> state, ShutdownSignal shutdown) {
  using namespace net::experimental::awaitable_operators;
  auto shared = std::make_shared<ServerShared>(acceptor.get_executor());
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
