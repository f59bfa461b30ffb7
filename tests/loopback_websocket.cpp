// A WebSocket client of the backend program for its tests (backend_process.hpp):
// the connection and its handshake; the messages in loopback_websocket_io.cpp.

#include "loopback_websocket_stream.hpp"

#include <boost/asio/ip/address.hpp>

namespace velmora::testing {
namespace net = boost::asio;
using tcp = net::ip::tcp;

WebSocketClient::WebSocketClient(unsigned short port, const std::string& target, int receive_buffer)
    : stream_(std::make_unique<Stream>()) {
  auto& socket = stream_->ws.next_layer();
  socket.open(tcp::v4());
  if (receive_buffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receive_buffer));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  stream_->ws.control_callback([stream = stream_.get()](boost::beast::websocket::frame_type kind, auto) {
    if (kind == boost::beast::websocket::frame_type::pong) ++stream->pongs;
  });
  stream_->ws.handshake("127.0.0.1", target);
}

WebSocketClient::~WebSocketClient() = default;

}  // namespace velmora::testing
