/*
 * Sends the request through Beast's own message writer and returns a failed write as an error
 * code, so callers need no exception handling.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include "app/dev_upstream.hpp"

namespace velmora::app::dev_upstream {

net::awaitable<boost::system::error_code> write_request(Upstream& upstream, http::request<http::empty_body>& request) {
  auto [ec, n] = co_await http::async_write(upstream.stream, request, net::as_tuple(net::use_awaitable));
  co_return ec;
}

}  // namespace velmora::app::dev_upstream
