#pragma once

// One GET exchange with the development page server (redirects, time limit)
// and the answer head as a reply head; shared by the page and WebSocket proxies.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/dev_proxy/dev_frontend_client.hpp"
#include "app/http/http_types.hpp"

namespace velmora::app {

// Removes the nine hop-by-hop headers (any letter case) in place.
void strip_hop_by_hop_headers(http::fields& headers);

}  // namespace velmora::app

namespace velmora::app::dev_upstream {

using Clock = std::chrono::steady_clock;
inline constexpr std::size_t kChunkSize = 16384;

// One exchange with the development server, its answer head read.
struct Upstream {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  Clock::time_point deadline;

  Upstream(net::any_io_executor executor, Clock::time_point deadline_at)
      : stream(std::move(executor)), deadline(deadline_at) {
    parser.body_limit(boost::none);
  }
};

std::string failure_text(std::string_view url, const boost::system::error_code& ec);

// Sends one GET and reads the answer head; no redirects. (Arguments by value:
// they must outlive the caller's temporaries.)
net::awaitable<TextResult<std::shared_ptr<Upstream>>> send_get(boost::urls::url url, http::fields headers,
                                                               bool keep_connection, Clock::time_point deadline);

// The request written and the answer head read, each Beast operation in its
// own source (dev_upstream_write.cpp, dev_upstream_read.cpp).
net::awaitable<boost::system::error_code> write_request(Upstream& upstream, http::request<http::empty_body>& request);
net::awaitable<boost::system::error_code> read_answer_head(Upstream& upstream);

// GET with redirects followed, within the client's total time limit.
net::awaitable<TextResult<std::shared_ptr<Upstream>>> fetch(const DevFrontendClient& client, std::string url_text,
                                                            http::fields headers);

// "404 Not Found"; "599 <unknown status code>".
std::string status_text(unsigned status);

// The upstream answer's head as a reply head, hop-by-hop headers removed when `strip`.
HttpResponse head_of(const http::response<http::buffer_body>& upstream, bool strip);

}  // namespace velmora::app::dev_upstream
