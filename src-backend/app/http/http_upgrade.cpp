/*
 * Releases the native handle from one socket and assigns it to a new one, since an Asio socket
 * keeps its executor for life.
 */
#include "app/http/http_upgrade.hpp"

#include <utility>

namespace velmora::app {

net::ip::tcp::socket move_socket(net::ip::tcp::socket& socket, net::any_io_executor executor) {
  using tcp = net::ip::tcp;
  tcp::socket moved(std::move(executor));
  boost::system::error_code ec;
  // Asked before the release, which leaves no handle to query.
  auto endpoint = socket.local_endpoint(ec);
  auto protocol = ec ? tcp::v4() : endpoint.protocol();
  boost::system::error_code ignored;
  socket.non_blocking(false, ignored);
  auto handle = socket.release(ec);
  if (!ec) moved.assign(protocol, handle, ec);
  return moved;
}

}  // namespace velmora::app
