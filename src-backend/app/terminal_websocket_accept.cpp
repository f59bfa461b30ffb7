#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "app/http_upgrade.hpp"
#include "app/terminal_websocket_channel.hpp"

namespace velmora::app::print_channel {

net::awaitable<boost::system::error_code> accept(Socket& ws, const HttpRequest& request) {
  auto [ec] = co_await ws.async_accept(request, net::as_tuple(net::use_awaitable));
  co_return ec;
}

net::awaitable<void> refuse_without_upgrade(UpgradedConnection connection) {
  Socket ws(connection.stream.release_socket());
  co_await accept(ws, connection.request);
}

}  // namespace velmora::app::print_channel
