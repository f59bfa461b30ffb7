// A WebSocket client of the backend program for its tests (backend_process.hpp).

#include "backend_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace velmora::testing {
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WebSocketClient::Stream {
  net::io_context io;
  boost::beast::websocket::stream<tcp::socket, false> ws{io};
};

WebSocketClient::WebSocketClient(unsigned short port, const std::string& target) : stream_(std::make_unique<Stream>()) {
  tcp::resolver resolver(stream_->io);
  net::connect(stream_->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  stream_->ws.handshake("127.0.0.1", target);
}

WebSocketClient::~WebSocketClient() = default;

std::string WebSocketClient::read() {
  boost::beast::flat_buffer buffer;
  stream_->ws.read(buffer);
  return boost::beast::buffers_to_string(buffer.data());
}

std::string WebSocketClient::read(boost::system::error_code& ec) {
  boost::beast::flat_buffer buffer;
  stream_->ws.read(buffer, ec);
  return ec ? std::string() : boost::beast::buffers_to_string(buffer.data());
}

void WebSocketClient::write(const std::string& message) { stream_->ws.write(net::buffer(message)); }

}  // namespace velmora::testing
