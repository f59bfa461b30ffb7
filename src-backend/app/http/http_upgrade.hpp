#pragma once

// A connection the HTTP server hands over after an upgrade answer.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "app/http/http_types.hpp"

namespace velmora::app {

struct UpgradedConnection {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;  // bytes already read past the request
  HttpRequest request;
};

// The same open connection, served by `executor` from now on; what was in
// progress on `socket` ends and `socket` is left closed.
net::ip::tcp::socket move_socket(net::ip::tcp::socket& socket, net::any_io_executor executor);

}  // namespace velmora::app
