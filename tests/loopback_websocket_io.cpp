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

void WebSocketClient::write(const std::string& message) {
  stream_->ws.text(true);
  stream_->ws.write(boost::asio::buffer(message));
}

void WebSocketClient::write_binary(const std::string& message) {
  stream_->ws.binary(true);
  stream_->ws.write(boost::asio::buffer(message));
}

void WebSocketClient::ping() { stream_->ws.ping({}); }

std::size_t WebSocketClient::pongs() const { return stream_->pongs; }

unsigned WebSocketClient::close_code() const { return stream_->ws.reason().code; }

void WebSocketClient::reset() {
  auto& socket = stream_->ws.next_layer();
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

void WebSocketClient::shutdown_send() {
  boost::system::error_code ignored;
  stream_->ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace velmora::testing
