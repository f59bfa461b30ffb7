/*
 * Sends replies over a ServerStream, with a failed write coming back as an error code or as false
 * rather than as an exception. write_reply picks the path: a body stream goes to write_streamed, a
 * head-only reply sends its header alone, and the rest goes out whole through write_message.
 */
#include "app/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

namespace velmora::app::wire {
namespace {

bool has_no_body_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

void finish_headers(HttpResponse& message) {
  // prepare_payload would put a Content-Length on a 204 or 304, so these keep the headers they
  // came with.
  if (!has_no_body_status(message.result_int())) message.prepare_payload();
}

}  // namespace

net::awaitable<boost::system::error_code> write_message(ServerStream& stream, HttpResponse& message) {
  auto [ec, n] = co_await http::async_write(stream, message, net::as_tuple(net::use_awaitable));
  co_return ec;
}

net::awaitable<boost::system::error_code> write_continue(ServerStream& stream) {
  // A string-body message without a body writes the same bytes as an empty one.
  HttpResponse proceed{http::status::continue_, 11};
  co_return co_await write_message(stream, proceed);
}

net::awaitable<bool> write_reply(ServerStream& stream, Reply& reply, bool head_only) {
  if (reply.body_stream) co_return co_await write_streamed(stream, reply, head_only);
  // Must run before the body is cleared, so that a head-only reply still announces the full body's
  // length.
  finish_headers(reply.message);
  if (head_only) {
    reply.message.body().clear();
    auto ec = co_await write_head(stream, reply.message);
    co_return !ec;
  }
  auto ec = co_await write_message(stream, reply.message);
  co_return !ec;
}

}  // namespace velmora::app::wire
