/*
 * Sends a message's head without its body, through a serializer local to the coroutine, which
 * stays alive while the write is awaited.
 */
#include "app/http/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

namespace velmora::app::wire {

net::awaitable<boost::system::error_code> write_head(ServerStream& stream, HttpResponse& message) {
  http::response_serializer<http::string_body> serializer{message};
  auto [ec, n] = co_await http::async_write_header(stream, serializer, net::as_tuple(net::use_awaitable));
  co_return ec;
}

}  // namespace velmora::app::wire
