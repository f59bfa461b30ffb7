#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <string>

#include "app/dev_proxy/dev_upstream.hpp"

namespace velmora::app::dev_upstream {

net::awaitable<boost::system::error_code> write_request(Upstream& upstream, http::request<http::empty_body>& request) {
  // A GET is its head alone: serialized at once by Beast's serializer, then
  // written whole under the exchange's deadline.
  std::ostringstream head;
  head << request;
  std::string bytes = std::move(head).str();
  auto [ec, n] = co_await net::async_write(upstream.stream, net::buffer(bytes), net::as_tuple(net::use_awaitable));
  co_return ec;
}

}  // namespace velmora::app::dev_upstream
