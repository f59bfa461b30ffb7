// A WebSocket client of the backend program for its tests (backend_process.hpp):
// the connection and its handshake; the messages in loopback_websocket_io.cpp.

#include "loopback_websocket_stream.hpp"

#include <boost/asio/connect.hpp>

namespace velmora::testing {
namespace net = boost::asio;
using tcp = net::ip::tcp;

WebSocketClient::WebSocketClient(unsigned short port, const std::string& target) : stream_(std::make_unique<Stream>()) {
  tcp::resolver resolver(stream_->io);
  net::connect(stream_->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  stream_->ws.handshake("127.0.0.1", target);
}

WebSocketClient::~WebSocketClient() = default;

}  // namespace velmora::testing
