// Peers of the backend program on loopback for its tests (backend_process.hpp):
// a listener standing in for a network printer, and bytes sent to one.

#include "backend_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace velmora::testing {
namespace net = boost::asio;
using tcp = net::ip::tcp;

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
