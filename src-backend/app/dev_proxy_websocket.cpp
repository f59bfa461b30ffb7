/*
 * Carries a browser's WebSocket through to the development server as raw bytes, without looking at
 * the frames. The upgrade request is sent on first; an answer of 101 becomes the browser's reply,
 * and other outcomes become a 502 with a text. That reply holds an upgrade function which keeps
 * the server exchange alive and, once called with the browser's connection, passes bytes both ways
 * until one side ends.
 */
#include "app/dev_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include <array>

#include "app/dev_upstream.hpp"
#include "app/http_server.hpp"
#include "app/http_upgrade.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

using namespace dev_upstream;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Copies one way until `from` reaches end of file, which counts as success; other errors come back
// as text. One chunk is held at a time, so a slow receiver also slows the reading.
net::awaitable<TextResult<void>> pump(beast::tcp_stream& from, beast::tcp_stream& to) {
  std::array<char, kChunkSize> chunk;
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(net::buffer(chunk), kTuple);
    if (read_ec == net::error::eof) co_return TextResult<void>{};
    if (read_ec) co_return read_ec.message();
    auto [write_ec, written] = co_await net::async_write(to, net::buffer(chunk.data(), n), kTuple);
    if (write_ec) co_return write_ec.message();
  }
}

// Joins the browser's upgraded connection with the development server's.
net::awaitable<void> bridge_dev_websocket(UpgradedConnection browser, std::shared_ptr<Upstream> upstream) {
  using namespace net::experimental::awaitable_operators;
  // A WebSocket may stay quiet for any length of time, so the handshake's time limit must not
  // carry over to it.
  browser.stream.expires_never();
  upstream->stream.expires_never();
  std::string failure;
  // Bytes that came in behind an upgrade head lie in the buffers, where the pumps, which read the
  // sockets, would not see them. They go out first to keep the order.
  if (upstream->buffer.size() > 0) {
    auto [ec, n] = co_await net::async_write(browser.stream, upstream->buffer.data(), kTuple);
    if (ec) failure = ec.message();
    upstream->buffer.consume(upstream->buffer.size());
  }
  if (failure.empty() && browser.buffer.size() > 0) {
    auto [ec, n] = co_await net::async_write(upstream->stream, browser.buffer.data(), kTuple);
    if (ec) failure = ec.message();
    browser.buffer.consume(browser.buffer.size());
  }
  if (failure.empty()) {
    // The first pump to finish cancels the other, so the end of one direction ends both; the index
    // tells whose result to examine.
    auto outcome = co_await (pump(browser.stream, upstream->stream) || pump(upstream->stream, browser.stream));
    const TextResult<void>& result = outcome.index() == 0 ? std::get<0>(outcome) : std::get<1>(outcome);
    if (!result.ok()) failure = result.error();
  }
  if (!failure.empty()) {
    logging::warn("velmora_pos_backend",
                  "development frontend websocket closed: websocket forwarding failed: " + failure);
  }
}

}  // namespace

net::awaitable<Reply> proxy_dev_frontend_websocket(std::shared_ptr<const DevFrontendClient> client,
                                                   std::string origin, std::string uri, http::fields headers) {
  headers.erase(http::field::host);
  std::string url_text = origin + uri;
  auto parsed = boost::urls::parse_uri(url_text);
  if (!parsed) {
    co_return Reply(plain_text_response(http::status::bad_gateway,
                                        "development frontend websocket unavailable: invalid url " + origin + uri));
  }
  boost::urls::url url(*parsed);
  auto answer = co_await send_get(std::move(url), std::move(headers), true, Clock::now() + client->total_limit);
  if (!answer.ok()) {
    co_return Reply(
        plain_text_response(http::status::bad_gateway, "development frontend websocket unavailable: " + answer.error()));
  }
  std::shared_ptr<Upstream> upstream = std::move(answer).value();
  unsigned status = upstream->parser.get().result_int();
  if (status != 101) {
    co_return Reply(plain_text_response(http::status::bad_gateway,
                                        "development frontend websocket rejected with status " + status_text(status)));
  }
  // With `false` the hop-by-hop headers stay, because the browser needs Connection and Upgrade to
  // accept the 101.
  Reply reply(head_of(upstream->parser.get(), false));
  reply.upgrade = [upstream](UpgradedConnection browser) -> net::awaitable<void> {
    co_await bridge_dev_websocket(std::move(browser), upstream);
  };
  co_return reply;
}

Handler proxy_dev_frontend_websocket_handler(std::shared_ptr<const DevFrontendClient> client, std::string origin) {
  return [client, origin](RouteRequest& request) -> net::awaitable<Reply> {
    http::fields headers = request.http.base();
    co_return co_await proxy_dev_frontend_websocket(client, origin, std::string(request.http.target()),
                                                    std::move(headers));
  };
}

}  // namespace velmora::app
