#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "app/channels/terminal_websocket_channel.hpp"

namespace velmora::app::ws_channel {

net::awaitable<boost::system::error_code> read_message(Socket& ws, beast::flat_buffer& buffer, bool& text) {
  auto [ec, n] = co_await ws.async_read(buffer, net::as_tuple(net::use_awaitable));
  text = !ec && ws.got_text();
  co_return ec;
}

void drop(Socket& ws) {
  if (!ws.next_layer().is_open()) return;
  boost::system::error_code ignored;
  ws.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  ws.next_layer().close(ignored);
}

}  // namespace velmora::app::ws_channel
