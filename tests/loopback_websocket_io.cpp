// The messages of the tests' WebSocket client (backend_process.hpp), as text.

#include "loopback_websocket_stream.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace velmora::testing {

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

void WebSocketClient::write(const std::string& message) { stream_->ws.write(boost::asio::buffer(message)); }

}  // namespace velmora::testing
