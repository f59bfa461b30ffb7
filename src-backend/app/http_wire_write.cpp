/*
 * Sends the same kinds of reply over a plain beast::tcp_stream: a bad-request answer, the interim
 * 100 and the reply itself, whole, head-only or streamed. Write errors come back as values, and
 * write_bad_request drops its own.
 */
#include "app/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

namespace velmora::app::wire {
namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

bool has_no_body_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

void finish_headers(HttpResponse& message) {
  if (!has_no_body_status(message.result_int())) message.prepare_payload();
}

}  // namespace

net::awaitable<void> write_bad_request(beast::tcp_stream& stream) {
  HttpResponse bad = plain_text_response(http::status::bad_request, "bad request");
  // Tells the client that the connection ends with this answer.
  bad.keep_alive(false);
  co_await http::async_write(stream, bad, kTuple);
}

net::awaitable<boost::system::error_code> write_continue(beast::tcp_stream& stream) {
  http::response<http::empty_body> proceed{http::status::continue_, 11};
  auto [ec, n] = co_await http::async_write(stream, proceed, kTuple);
  co_return ec;
}

net::awaitable<bool> write_reply(beast::tcp_stream& stream, Reply& reply, bool head_only) {
  if (reply.body_stream) co_return co_await write_streamed(stream, reply, head_only);
  // The length is taken from the body before a head-only reply clears it; the other order would
  // announce 0.
  finish_headers(reply.message);
  if (head_only) {
    reply.message.body().clear();
    // The serializer refers to the message without copying it, so the reply has to stay in place
    // until the write is over.
    http::response_serializer<http::string_body> serializer{reply.message};
    auto [ec, n] = co_await http::async_write_header(stream, serializer, kTuple);
    co_return !ec;
  }
  auto [ec, n] = co_await http::async_write(stream, reply.message, kTuple);
  co_return !ec;
}

}  // namespace velmora::app::wire
