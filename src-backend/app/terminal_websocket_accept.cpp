/*
 * Performs the server side of the WebSocket handshake on a connection whose HTTP request has
 * already been read. Timeouts and the message limit are set first, because the handshake timeout
 * has to be in force when async_accept starts.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "app/http_upgrade.hpp"
#include "app/terminal_websocket_channel.hpp"

namespace velmora::app::ws_channel {

net::awaitable<boost::system::error_code> accept(Socket& ws, const HttpRequest& request, const ChannelLimits& limits) {
  beast::websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limits.handshake_timeout;
  timeout.idle_timeout = limits.idle_timeout;
  // Pings a quiet connection, so that a peer which still answers is not dropped by the idle
  // timeout.
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  ws.read_message_max(limits.message_limit);
  // Zero leaves the system's buffer size; a failed change is ignored, as the channel can run
  // without it.
  if (limits.send_buffer > 0) {
    boost::system::error_code ignored;
    ws.next_layer().set_option(net::socket_base::send_buffer_size(limits.send_buffer), ignored);
  }
  auto [ec] = co_await ws.async_accept(request, net::as_tuple(net::use_awaitable));
  co_return ec;
}

net::awaitable<void> refuse_without_upgrade(UpgradedConnection connection) {
  Socket ws(connection.stream.release_socket());
  // async_accept itself writes the refusal, so the returned error is not needed; the socket closes
  // when ws goes out of scope.
  co_await accept(ws, connection.request);
}

}  // namespace velmora::app::ws_channel
