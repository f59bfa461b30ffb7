/*
 * Relays browser requests to a development page server over plain HTTP, for pages and for
 * WebSocket upgrades. A page request goes through fetch, which repeats send_get for each redirect,
 * and the answer is passed on as a head plus a body stream that pulls one chunk per call. An
 * upgrade calls send_get once and, on status 101, leaves a callback that copies bytes both ways.
 * The shared Upstream owns socket, read buffer and parser, and the callbacks hold it so the
 * connection outlives the call that opened it. Failures before the answer head is in become 502
 * replies.
 */
#include "app/dev_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>

#include "app/http_server.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so each step below checks its own code.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kChunkSize = 16384;

// Fields that describe a single connection, not the message, and so must not be passed from one
// connection to the next.
constexpr std::array<std::string_view, 9> kHopByHopHeaders = {
    "connection", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization",
    "te",         "trailer",    "transfer-encoding", "upgrade"};

// One exchange with the development server, its answer head read.
struct Upstream {
  beast::tcp_stream stream;
  // May hold bytes received past the answer head: the start of the body, or the first WebSocket
  // data after a 101.
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // An absolute time point, so setting it again before each step does not extend the exchange.
  Clock::time_point deadline;

  Upstream(net::any_io_executor executor, Clock::time_point deadline_at)
      : stream(std::move(executor)), deadline(deadline_at) {
    // Beast caps a response body at 8 MB by default; large page assets must pass, and the body is
    // streamed in chunks rather than collected.
    parser.body_limit(boost::none);
  }
};

// Beast's own timeout message is replaced with a plain one; other errors keep the library's text.
std::string failure_text(std::string_view url, const boost::system::error_code& ec) {
  return std::string(url) + ": " + (ec == beast::error::timeout ? std::string("operation timed out") : ec.message());
}

// Sends one GET and reads the answer head; no redirects. (Arguments by value:
// they must outlive the caller's temporaries.)
net::awaitable<TextResult<std::shared_ptr<Upstream>>> send_get(boost::urls::url url, http::fields headers,
                                                               bool keep_connection, Clock::time_point deadline) {
  std::string url_text(url.buffer());
  // There is no TLS here, so an https address, also one reached by a redirect, ends with this
  // error.
  if (url.scheme() != "http" || url.host().empty()) co_return "unsupported url " + url_text;
  auto upstream = std::make_shared<Upstream>(co_await net::this_coro::executor, deadline);
  std::string port = url.has_port() ? std::string(url.port()) : std::string("80");
  tcp::resolver resolver(upstream->stream.get_executor());
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(std::string(url.host()), port, kTuple);
  if (resolve_ec) co_return failure_text(url_text, resolve_ec);
  upstream->stream.expires_at(deadline);
  auto [connect_ec, endpoint] = co_await upstream->stream.async_connect(endpoints, kTuple);
  if (connect_ec) co_return failure_text(url_text, connect_ec);

  std::string target(url.encoded_target());
  http::request<http::empty_body> request{http::verb::get, target.empty() ? "/" : target, 11};
  // insert keeps repeated fields such as several Cookie lines, where set would keep just the last
  // one.
  for (const auto& field : headers) request.insert(field.name_string(), field.value());
  // The request goes out without a body; a copied length would leave the server waiting for bytes
  // that never come.
  request.erase(http::field::content_length);
  // Set after the copy so that it wins, and taken from the URL so that it names the new host after
  // a redirect.
  request.set(http::field::host, std::string(url.encoded_host_and_port()));
  // An upgrade skips this because its Connection field must still ask for the upgrade.
  if (!keep_connection) request.keep_alive(false);
  upstream->stream.expires_at(deadline);
  auto [write_ec, written] = co_await http::async_write(upstream->stream, request, kTuple);
  if (write_ec) co_return failure_text(url_text, write_ec);
  upstream->stream.expires_at(deadline);
  // Stops after the head; the body stays in the socket and buffer for whoever takes over the
  // Upstream.
  auto [read_ec, read] = co_await http::async_read_header(upstream->stream, upstream->buffer, upstream->parser, kTuple);
  if (read_ec) co_return failure_text(url_text, read_ec);
  co_return upstream;
}

// Other 3xx answers, such as 304 Not Modified, are not redirects to follow and go back to the
// browser as they are.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// GET with redirects followed, within the client's total time limit.
net::awaitable<TextResult<std::shared_ptr<Upstream>>> fetch(const DevFrontendClient& client, std::string url_text,
                                                            http::fields headers) {
  // One deadline covers all hops: with the default 10 seconds, a first hop that takes 4 leaves 6
  // for the rest.
  auto deadline = Clock::now() + client.total_limit;
  auto parsed = boost::urls::parse_uri_reference(url_text);
  if (!parsed) co_return "invalid url " + url_text;
  boost::urls::url url(*parsed);
  for (int redirects = 0;; ++redirects) {
    auto answer = co_await send_get(url, headers, false, deadline);
    if (!answer.ok()) co_return answer;
    auto& response = answer.value()->parser.get();
    auto location = response[http::field::location];
    // A redirect status without a Location has nowhere to go, so it is handed on like a normal
    // answer.
    if (!is_redirect(response.result_int()) || location.empty()) co_return answer;
    // With max_redirects at 10, up to 11 requests are sent; a redirect in the eleventh answer is
    // the error.
    if (redirects >= client.max_redirects) co_return std::string(url.buffer()) + ": too many redirects";
    // The parsed reference points into the answer's header text, so answer has to stay alive until
    // the resolve below is done.
    auto reference = boost::urls::parse_uri_reference(location);
    if (!reference) co_return std::string(url.buffer()) + ": invalid redirect location";
    boost::urls::url next;
    // A relative Location is resolved against the URL just asked: from /app/x, "y" leads to
    // /app/y.
    auto resolved = boost::urls::resolve(url, *reference, next);
    if (!resolved) co_return std::string(url.buffer()) + ": invalid redirect location";
    url = std::move(next);
  }
}

// Gives "404 Not Found" for a known code and "299 <unknown status code>" for one Beast has no name
// for.
std::string status_text(unsigned status) {
  if (http::int_to_status(status) == http::status::unknown) return std::to_string(status) + " <unknown status code>";
  return std::to_string(status) + " " + std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

// Copies status and fields but no body. Pages strip the hop-by-hop fields, among them
// transfer-encoding, since the parser has already undone the chunk framing; an upgrade keeps them,
// because the browser needs Connection and Upgrade to accept the 101.
HttpResponse head_of(const http::response<http::buffer_body>& upstream, bool strip) {
  HttpResponse response{upstream.result(), 11};
  for (const auto& field : upstream) response.insert(field.name_string(), field.value());
  if (strip) strip_hop_by_hop_headers(response.base());
  return response;
}

// Copies one direction until it ends. End of file counts as success; any other error comes back as
// text, not as an exception.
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
  // The handshake set a deadline on the upstream stream; left in place it would cut an open
  // WebSocket after the time limit.
  browser.stream.expires_never();
  upstream->stream.expires_never();
  std::string failure;
  // These bytes were already taken from the socket while the head was read. The pumps read only
  // from the sockets, so the bytes must go out first or they would be lost.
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
    // The first direction to finish, cleanly or not, cancels the other, and the index tells whose
    // result to look at.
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

void strip_hop_by_hop_headers(http::fields& headers) {
  // erase removes every field of that name and ignores letter case.
  for (auto name : kHopByHopHeaders) headers.erase(name);
}

net::awaitable<Reply> proxy_dev_frontend(std::shared_ptr<const DevFrontendClient> client, std::string origin,
                                         std::string uri, http::fields headers) {
  // send_get sets Host from the target URL, so the browser's own value is dropped here.
  headers.erase(http::field::host);
  strip_hop_by_hop_headers(headers);
  // The method and body of the browser's request are not passed on: whatever came in, a GET goes
  // out.
  auto answer = co_await fetch(*client, origin + uri, std::move(headers));
  if (!answer.ok()) {
    co_return Reply(plain_text_response(http::status::bad_gateway, "development frontend unavailable: " + answer.error()));
  }
  std::shared_ptr<Upstream> upstream = std::move(answer).value();
  Reply reply(head_of(upstream->parser.get(), true));
  // An answer without a body, such as a 304, is complete once its head is read and needs no
  // stream.
  if (upstream->parser.is_done()) co_return reply;
  // Each call returns the next piece; nullopt marks the end, while an empty string does not. The
  // capture keeps the connection open for as long as the stream exists.
  reply.body_stream = [upstream]() -> net::awaitable<TextResult<std::optional<std::string>>> {
    if (upstream->parser.is_done()) co_return std::optional<std::string>{};
    std::string chunk(kChunkSize, '\0');
    // The parser writes straight into chunk, which is new in each call, so pointer and size must
    // be set again every time.
    upstream->parser.get().body().data = chunk.data();
    upstream->parser.get().body().size = chunk.size();
    upstream->stream.expires_at(upstream->deadline);
    auto [ec, n] = co_await http::async_read_some(upstream->stream, upstream->buffer, upstream->parser, kTuple);
    // need_buffer only says that the chunk is full and more body follows, so it is not a failure.
    if (ec && ec != http::error::need_buffer) co_return failure_text("development frontend body", ec);
    // The parser lowers size to the space left over: 5000 of 16384 left means the chunk is cut to
    // 11384 bytes.
    chunk.resize(chunk.size() - upstream->parser.get().body().size);
    co_return std::optional<std::string>(std::move(chunk));
  };
  co_return reply;
}

net::awaitable<Reply> proxy_dev_frontend_websocket(std::shared_ptr<const DevFrontendClient> client,
                                                   std::string origin, std::string uri, http::fields headers) {
  // Only Host is removed. The hop-by-hop fields carry the upgrade request itself, so they must
  // reach the server.
  headers.erase(http::field::host);
  std::string url_text = origin + uri;
  auto parsed = boost::urls::parse_uri(url_text);
  if (!parsed) {
    co_return Reply(plain_text_response(http::status::bad_gateway,
                                        "development frontend websocket unavailable: invalid url " + origin + uri));
  }
  boost::urls::url url(*parsed);
  // Calls send_get directly, so redirects are not followed here; a 302 ends as "rejected with
  // status 302 Found".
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
  Reply reply(head_of(upstream->parser.get(), false));
  reply.upgrade = [upstream](UpgradedConnection browser) -> net::awaitable<void> {
    co_await bridge_dev_websocket(std::move(browser), upstream);
  };
  co_return reply;
}

Handler proxy_dev_frontend_handler(std::shared_ptr<const DevFrontendClient> client, std::string origin) {
  // The handler outlives this call, so it holds its own client pointer and origin; the request's
  // fields and target are copied as well.
  return [client, origin](RouteRequest& request) -> net::awaitable<Reply> {
    http::fields headers = request.http.base();
    co_return co_await proxy_dev_frontend(client, origin, std::string(request.http.target()), std::move(headers));
  };
}

Handler proxy_dev_frontend_websocket_handler(std::shared_ptr<const DevFrontendClient> client, std::string origin) {
  return [client, origin](RouteRequest& request) -> net::awaitable<Reply> {
    http::fields headers = request.http.base();
    co_return co_await proxy_dev_frontend_websocket(client, origin, std::string(request.http.target()),
                                                    std::move(headers));
  };
}

}  // namespace velmora::app
