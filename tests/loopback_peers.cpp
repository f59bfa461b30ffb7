// Peers of the backend program on loopback for its tests (backend_process.hpp):
// a WebSocket client and a listener standing in for a network printer.

#include "backend_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace velmora::testing {
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WebSocketClient::Stream {
  net::io_context io;
  boost::beast::websocket::stream<tcp::socket> ws{io};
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

struct LoopbackListener::Acceptor {
  net::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
};

LoopbackListener::LoopbackListener() : acceptor_(std::make_unique<Acceptor>()) {}

LoopbackListener::~LoopbackListener() = default;

unsigned short LoopbackListener::port() const { return acceptor_->acceptor.local_endpoint().port(); }

std::string LoopbackListener::take() {
  tcp::socket socket(acceptor_->io);
  acceptor_->acceptor.accept(socket);
  std::string bytes;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(bytes), ec);
  return bytes;
}

void send_bytes(const std::string& host, unsigned short port, const std::string& bytes) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address(host), port));
  net::write(socket, net::buffer(bytes));
}

}  // namespace velmora::testing
