/*
 * Sets a socket's timeouts, message bound and buffer sizes, then answers the WebSocket handshake
 * on it; the refusal of a plain request takes the same path with default limits.
 */
#include "app/channels/terminal_websocket_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "app/http/http_upgrade.hpp"
#include "base/secure_random.hpp"

namespace velmora::app::ws_channel {

TextResult<std::string> new_connection_id() {
  auto hex = random_uuid_v4_hex();
  if (!hex.ok()) return hex;
  const std::string& h = *hex;
  // Cuts at 8, 12, 16 and 20 turn 32 hex digits into groups of 8-4-4-4-12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

net::awaitable<boost::system::error_code> accept(Socket& ws, const HttpRequest& request, const ChannelLimits& limits) {
  beast::websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limits.handshake_timeout;
  timeout.idle_timeout = limits.idle_timeout;
  timeout.keep_alive_pings = true;
  // Set before async_accept, whose wait the handshake timeout bounds.
  ws.set_option(timeout);
  ws.read_message_max(limits.message_limit);
  boost::system::error_code ignored;
  // A frame's last piece goes at once, not after the peer's delayed ack of the one before.
  ws.next_layer().set_option(net::ip::tcp::no_delay(true), ignored);
  // A size the system refuses is no failure: the handshake goes on with the buffer it has.
  if (limits.send_buffer > 0) ws.next_layer().set_option(net::socket_base::send_buffer_size(limits.send_buffer), ignored);
  if (limits.receive_buffer > 0) {
    ws.next_layer().set_option(net::socket_base::receive_buffer_size(limits.receive_buffer), ignored);
  }
  auto [ec] = co_await ws.async_accept(request, net::as_tuple(net::use_awaitable));
  co_return ec;
}

net::awaitable<void> refuse_without_upgrade(UpgradedConnection connection) {
  Socket ws(connection.stream.release_socket());
  // The result is dropped: async_accept writes the refusal itself, and the socket closes as `ws`
  // leaves scope.
  co_await accept(ws, connection.request);
}

}  // namespace velmora::app::ws_channel
