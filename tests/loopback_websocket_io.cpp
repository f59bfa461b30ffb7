// The messages of the tests' WebSocket client (backend_process.hpp), as text.

#include "loopback_websocket_stream.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>

namespace velmora::testing {

namespace {
// Longer than any wait a test means; a read past it is a hang, reported as one.
constexpr auto kReadLimit = std::chrono::seconds(20);
}  // namespace

std::string WebSocketClient::read() {
  boost::system::error_code ec;
  std::string message = read(ec);
  // The form for tests that expect a message: a close or a timeout becomes an exception.
  if (ec) throw boost::system::system_error(ec, "websocket read");
  return message;
}

std::string WebSocketClient::read(boost::system::error_code& ec) {
  boost::beast::flat_buffer buffer;
  bool done = false;
  // Read asynchronously so that run_for can put a limit on it, which a blocking read would not
  // have.
  stream_->ws.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  // A context that ran out of work stays stopped, and run_for would return at once without this.
  stream_->io.restart();
  stream_->io.run_for(kReadLimit);
  if (!done) {
    boost::system::error_code ignored;
    // Closing the socket cancels the read. The run below then lets its handler finish while the
    // buffer and flags it refers to still exist.
    stream_->ws.next_layer().close(ignored);
    stream_->io.restart();
    stream_->io.run();
    // Replaces the cancellation's own error, so the caller sees a timeout.
    ec = boost::asio::error::timed_out;
  }
  return ec ? std::string() : boost::beast::buffers_to_string(buffer.data());
}

void WebSocketClient::write(const std::string& message) {
  // The kind stays set on the stream, so both write methods choose theirs before writing.
  stream_->ws.text(true);
  stream_->ws.write(boost::asio::buffer(message));
}

void WebSocketClient::write_binary(const std::string& message) {
  stream_->ws.binary(true);
  stream_->ws.write(boost::asio::buffer(message));
}

void WebSocketClient::ping() { stream_->ws.ping({}); }

void WebSocketClient::ping(boost::system::error_code& ec) { stream_->ws.ping({}, ec); }

// Pongs are handled while a read is running, so one that has arrived counts only after a read has
// met it.
std::size_t WebSocketClient::pongs() const { return stream_->pongs; }

unsigned WebSocketClient::close_code() const { return stream_->ws.reason().code; }

void WebSocketClient::reset() {
  auto& socket = stream_->ws.next_layer();
  boost::system::error_code ignored;
  // A linger time of zero makes the close below send a reset instead of an orderly end.
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

void WebSocketClient::shutdown_send() {
  boost::system::error_code ignored;
  // Ends the sending side alone; what the server still sends can be read.
  stream_->ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace velmora::testing
