#include "app/http/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/write.hpp>

#include <string>

#include "app/http/http_server.hpp"

namespace velmora::app::wire {
namespace {

bool has_no_body_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

void finish_headers(HttpResponse& message) {
  if (!has_no_body_status(message.result_int())) message.prepare_payload();
}

}  // namespace

// Serializes straight onto the socket while it takes the bytes: a reply that
// fits the socket's buffer is sent without a round through the executor.
// True when the message is written or the write failed (`ec`).
bool write_while_taken(ServerStream& stream, http::response_serializer<http::string_body>& serializer,
                       beast::error_code& ec) {
  while (!serializer.is_done()) {
    std::size_t written = 0;
    serializer.next(ec, [&](beast::error_code& next_ec, const auto& buffers) {
      written = stream.write_now(buffers, next_ec);
    });
    if (ec) return true;
    if (written == 0) return false;
    serializer.consume(written);
  }
  return true;
}

net::awaitable<boost::system::error_code> write_message(ServerStream& stream, HttpResponse& message) {
  http::response_serializer<http::string_body> serializer{message};
  beast::error_code ec;
  if (write_while_taken(stream, serializer, ec)) co_return ec;
  auto [async_ec, n] = co_await http::async_write(stream, serializer, net::as_tuple(net::use_awaitable));
  co_return async_ec;
}

net::awaitable<boost::system::error_code> write_continue(ServerStream& stream) {
  // A string-body message without a body writes the same bytes as an empty one.
  HttpResponse proceed{http::status::continue_, 11};
  co_return co_await write_message(stream, proceed);
}

net::awaitable<bool> write_reply(ServerStream& stream, Reply& reply, bool head_only) {
  if (reply.body_stream) co_return co_await write_streamed(stream, reply, head_only);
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

namespace velmora::app {

std::string serialized_reply(HttpResponse message, bool keep_alive, bool head_only) {
  // The steps of write_reply, with Beast's serializer writing into a string.
  message.keep_alive(keep_alive);
  wire::finish_headers(message);
  if (head_only) message.body().clear();
  http::response_serializer<http::string_body> serializer{message};
  serializer.split(head_only);
  std::string out;
  beast::error_code ec;
  while (!ec && !(head_only ? serializer.is_header_done() : serializer.is_done())) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto buffer : beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(buffer.data()), buffer.size());
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return out;
}

}  // namespace velmora::app
