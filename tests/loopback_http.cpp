// One HTTP/1.1 exchange with a local listener, for the tests that drive the
// backend program (backend_process.hpp).

#include "backend_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

namespace velmora::testing {
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Connects and drops the socket without sending a byte; true means that something accepted the
// connection.
bool port_answers(unsigned short port) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

// A refused connection or a broken exchange throws; an HTTP error status comes back as an ordinary
// reply.
Response http_request(unsigned short port, http::verb method, const std::string& target, const Headers& headers,
                      const std::string& body) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // A stuck answer fails the test instead of hanging it.
  timeval limit{30, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set() replaces, so a caller's own Host wins over the one above, and a name given twice keeps
  // its last value.
  for (const auto& [name, value] : headers) request.set(name, value);
  // A POST without a body still goes through prepare_payload, which gives it a Content-Length of
  // 0.
  if (!body.empty() || method == http::verb::post) {
    request.body() = body;
    request.prepare_payload();
  }
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  // A reply to HEAD may announce a length but carries no body; without skip the read would wait
  // for bytes that do not come.
  if (method == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser);
  return parser.release();
}

}  // namespace velmora::testing
