#pragma once

// The stream behind WebSocketClient (backend_process.hpp), shared by its two
// sources: the handshake (loopback_websocket.cpp) and the messages
// (loopback_websocket_io.cpp).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "backend_process.hpp"

namespace velmora::testing {

struct WebSocketClient::Stream {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket, false> ws{io};
  std::size_t pongs = 0;
};

}  // namespace velmora::testing
