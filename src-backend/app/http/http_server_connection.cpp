#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <string_view>

#include "app/http/http_server_shared.hpp"
#include "app/http/http_upgrade.hpp"
#include "app/http/http_wire.hpp"
#include "base/reply.hpp"
#include "base/task_boundary.hpp"

namespace velmora::app::server {
namespace {

using tcp = net::ip::tcp;
using wire::BodyReader;
using wire::Parser;
using wire::ServerStream;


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

// The upgraded connection runs on a strand of its own, as its users run
// more than one task on it.
net::awaitable<void> hand_over(std::shared_ptr<ServerShared> shared, Reply& reply, ServerStream& stream,
                               beast::flat_buffer& buffer, Parser& parser) {
  UpgradedPlace place(std::move(shared));
  tcp::socket socket = stream.release_to_strand();
  auto strand = socket.get_executor();
  UpgradedConnection upgraded{beast::tcp_stream(std::move(socket)), std::move(buffer), parser.release()};
  co_await net::co_spawn(strand, reply.upgrade(std::move(upgraded)), net::use_awaitable);
}

}  // namespace

net::awaitable<void> serve_connection(std::shared_ptr<ServerShared> shared, Service service,
                                      std::shared_ptr<AppState> state,
                                      std::shared_ptr<wire::ServerStreamState> stream_state, std::uint64_t id) {
  ServerStream stream(std::move(stream_state));
  beast::flat_buffer buffer;
  RemoveOnExit registration{shared, id};
  for (bool first_request = true;; first_request = false) {
    // The first request's headers are read from the accept on.
    if (!first_request) {
      auto now = ServerStream::Clock::now();
      stream.begin(wire::ConnectionPhase::KeptAlive, now, now + shared->limits.idle_timeout);
    }
    if (shared->is_draining()) break;
    Parser parser;
    parser.body_limit(boost::none);  // bodies are measured against their route's limit
    ServerStream::Clock::time_point request_start;
    auto head_ec = co_await wire::read_headers(stream, buffer, parser, shared->limits, first_request, request_start);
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
    if (shared->fast && parser.is_done()) {
      bool keep_alive = request.keep_alive() && !shared->is_draining();
      if (const std::string* answer = shared->fast(request, keep_alive)) {
        if (!co_await wire::write_bytes(stream, *answer) || !keep_alive) break;
        continue;
      }
    }
    BodyReader body{stream, buffer, parser, request_start, shared->limits.request_timeout, {}, {}};
    Reply reply;
    {
      std::string_view target = request.target();
      auto question = target.find('?');
      RouteRequest route_request{
          request, target.substr(0, question),
          question == std::string_view::npos ? std::string_view{} : target.substr(question + 1),
          {}, state, [&body](std::uint64_t limit) { return wire::read_body(body, limit); },
          [&body](std::uint64_t limit, const BodyChunkSink& sink) { return wire::stream_body(body, limit, sink); }};
      // The last catch of every route and action: the request answers
      // UNKNOWN_ERROR, logged with the exception's text, and the server goes on.
      std::exception_ptr failure;
      try {
        reply = co_await service(route_request);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        reply = Reply(app_error_into_response(
            new_app_error(errc::UNKNOWN_ERROR, "request handler failed: " + exception_text(failure))));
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
      co_await hand_over(shared, reply, stream, buffer, parser);
      co_return;
    }
    bool keep_alive = !reply.upgrade && !body_left && request.keep_alive() && !shared->is_draining();
    if (!reply.upgrade) reply.message.keep_alive(keep_alive);
    if (!co_await wire::write_reply(stream, reply, head_only)) break;
    if (reply.upgrade) {
      registration.release();
      co_await hand_over(shared, reply, stream, buffer, parser);
      co_return;
    }
    if (body_left) {
      co_await wire::discard_rest(stream);
      co_return;
    }
    if (!keep_alive) break;
  }
  stream.shutdown_send();
}

}  // namespace velmora::app::server
