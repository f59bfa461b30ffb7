/*
 * Passes a WebSocket upgrade to the development server and, after its 101, relays bytes between
 * the two connections. The reply carries an upgrade callback that takes over the browser's
 * connection, writes the server's head to it, flushes bytes that were read early and then runs one
 * relay per direction. Both relays share a RelayStop, so the first failure closes both sockets and
 * is the one that gets logged. A normal end of one direction is passed on as a half-close and
 * leaves the other running.
 */
#include "app/dev_proxy/dev_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include <array>

#include "app/dev_proxy/dev_upstream.hpp"
#include "app/http/http_server.hpp"
#include "app/http/http_upgrade.hpp"
#include "app/http/http_wire.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

using namespace dev_upstream;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

constexpr std::size_t kRelayChunk = 8192;

// Why a relay stopped; empty while both directions run or ended normally.
struct RelayStop {
  std::string reason;
  // Set once, by stop_relay, together with the reason; the relays test it after every wait.
  bool stopped = false;
};

// Ends both connections at the first failure, so the other direction stops too.
void stop_relay(RelayStop& stop, std::string reason, beast::tcp_stream& a, beast::tcp_stream& b) {
  // Closing the sockets makes the other direction fail too; that later error must not replace the
  // real cause.
  if (stop.stopped) return;
  stop.stopped = true;
  stop.reason = std::move(reason);
  // The peer may already be gone, so errors while closing are dropped.
  beast::error_code ignored;
  a.socket().close(ignored);
  b.socket().close(ignored);
}

// Copies one direction until its end, then passes the half-close on.
net::awaitable<void> relay_direction(beast::tcp_stream& from, beast::tcp_stream& to, std::shared_ptr<RelayStop> stop) {
  std::array<char, kRelayChunk> chunk;
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(net::buffer(chunk), kTuple);
    // Checked before the error code, because after a stop the read ends only as a result of the
    // close.
    if (stop->stopped) co_return;
    if (read_ec == net::error::eof) {
      beast::error_code ignored;
      // Closes just the sending side: the receiver sees the end of the stream but can still send
      // its remaining data the other way.
      to.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (read_ec) {
      stop_relay(*stop, "websocket forwarding failed: " + read_ec.message(), from, to);
      co_return;
    }
    auto [write_ec, written] = co_await net::async_write(to, net::buffer(chunk.data(), n), kTuple);
    if (stop->stopped) co_return;
    if (write_ec) {
      stop_relay(*stop, "websocket forwarding failed: " + write_ec.message(), from, to);
      co_return;
    }
  }
}

// Answers the browser's upgrade with the development server's head, then
// relays bytes both ways until both directions have ended.
net::awaitable<void> bridge_dev_websocket(UpgradedConnection browser, std::shared_ptr<Upstream> upstream,
                                          std::string head) {
  using namespace net::experimental::awaitable_operators;
  // Clears the handshake deadline, which would otherwise end a long-lived WebSocket.
  browser.stream.expires_never();
  upstream->stream.expires_never();
  auto stop = std::make_shared<RelayStop>();
  // The head has to be the first thing the browser receives; head is a by-value parameter, so its
  // bytes stay valid during the write.
  auto [head_ec, head_n] = co_await net::async_write(browser.stream, net::buffer(head), kTuple);
  if (head_ec) stop_relay(*stop, "client upgrade failed: " + head_ec.message(), browser.stream, upstream->stream);
  beast::error_code connected;
  // Asking for the peer's address fails if the socket is no longer connected, which shows a lost
  // server before any relaying starts.
  if (!stop->stopped) upstream->stream.socket().remote_endpoint(connected);
  if (connected) {
    stop_relay(*stop, "frontend upgrade failed: " + connected.message(), browser.stream, upstream->stream);
  }
  // Bytes either side sent past its head go first.
  if (!stop->stopped && upstream->buffer.size() > 0) {
    auto [ec, n] = co_await net::async_write(browser.stream, upstream->buffer.data(), kTuple);
    if (ec) stop_relay(*stop, "websocket forwarding failed: " + ec.message(), browser.stream, upstream->stream);
    upstream->buffer.consume(upstream->buffer.size());
  }
  if (!stop->stopped && browser.buffer.size() > 0) {
    auto [ec, n] = co_await net::async_write(upstream->stream, browser.buffer.data(), kTuple);
    if (ec) stop_relay(*stop, "websocket forwarding failed: " + ec.message(), browser.stream, upstream->stream);
    browser.buffer.consume(browser.buffer.size());
  }
  if (!stop->stopped) {
    // Waits for both directions. Failures are reported through stop rather than thrown, so one
    // relay returning does not cancel the other.
    co_await (relay_direction(browser.stream, upstream->stream, stop) &&
              relay_direction(upstream->stream, browser.stream, stop));
  }
  if (!stop->reason.empty()) {
    logging::warn("velmora_pos_backend", "development frontend websocket closed: " + stop->reason);
  }
}

}  // namespace

net::awaitable<Reply> proxy_dev_frontend_websocket(std::shared_ptr<const DevFrontendClient> client,
                                                   std::string origin, std::string uri, http::fields headers) {
  // The hop-by-hop fields stay, since Connection and Upgrade are what ask the server for the
  // switch.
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
  // Any other status, redirects included, means that no WebSocket was opened, so the browser gets
  // a 502 with that status in the text.
  if (status != 101) {
    co_return Reply(plain_text_response(http::status::bad_gateway,
                                        "development frontend websocket rejected with status " + status_text(status)));
  }
  // The relay writes the head itself: a browser gone by then is its failure.
  Reply reply;
  reply.write_message_first = false;
  // The head is serialized now and kept beside the Upstream, ready for when the callback runs; its
  // hop-by-hop fields are left in for the browser.
  reply.upgrade = [upstream, head = serialized_reply(head_of(upstream->parser.get(), false), true, false)](
                      UpgradedConnection browser) -> net::awaitable<void> {
    co_await bridge_dev_websocket(std::move(browser), upstream, head);
  };
  co_return reply;
}

Handler proxy_dev_frontend_websocket_handler(std::shared_ptr<const DevFrontendClient> client, std::string origin) {
  // Copies of the fields and target go along, so the proxy coroutine does not depend on the
  // request object.
  return [client, origin](RouteRequest& request) -> net::awaitable<Reply> {
    http::fields headers = request.http.base();
    co_return co_await proxy_dev_frontend_websocket(client, origin, std::string(request.http.target()),
                                                    std::move(headers));
  };
}

}  // namespace velmora::app
