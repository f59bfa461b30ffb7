/*
 * Writes the head through the caller's serializer, which remembers how far it got, so the body
 * writes that follow must use the same object.
 */
#include "app/http/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

namespace velmora::app::wire {

net::awaitable<boost::system::error_code> write_stream_head(ServerStream& stream,
                                                            http::response_serializer<http::buffer_body>& serializer) {
  auto [ec, n] = co_await http::async_write_header(stream, serializer, net::as_tuple(net::use_awaitable));
  co_return ec;
}

}  // namespace velmora::app::wire
