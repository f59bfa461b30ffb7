/*
 * Reads the answer's status line and header fields into the exchange's parser, leaving the body
 * unread, and returns a failure as an error code.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include "app/dev_proxy/dev_upstream.hpp"

namespace velmora::app::dev_upstream {

net::awaitable<boost::system::error_code> read_answer_head(Upstream& upstream) {
  auto [ec, n] =
      co_await http::async_read_header(upstream.stream, upstream.buffer, upstream.parser, net::as_tuple(net::use_awaitable));
  co_return ec;
}

}  // namespace velmora::app::dev_upstream
