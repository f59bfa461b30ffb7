/*
 * Carries out the HTTP exchange with the development server for both the page and the WebSocket
 * proxy. send_get opens a connection, sends one GET and returns an Upstream whose answer head has
 * been read, while the body is left to the caller. fetch calls it again for each redirect under a
 * single deadline. Errors travel as text that begins with the URL concerned, and the remaining
 * helpers turn an answer's status and head into what the proxies reply with.
 */
#include "app/dev_proxy/dev_upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <array>

#include "base/socket_unsent.hpp"

namespace velmora::app {
namespace {

constexpr std::array<std::string_view, 9> kHopByHopHeaders = {
    "connection", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization",
    "te",         "trailer",    "transfer-encoding", "upgrade"};

}  // namespace

void strip_hop_by_hop_headers(http::fields& headers) {
  for (auto name : kHopByHopHeaders) headers.erase(name);
}

namespace dev_upstream {
namespace {

using tcp = net::ip::tcp;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// A loopback port of the ephemeral range with nothing listening can give
// its client that port and connect it to itself: such a connection is not
// used, and is reset so that it leaves no TIME_WAIT holding the port.
bool connected_to_itself(tcp::socket& socket) {
  // True means that the socket was unusable and is now closed; an ordinary connection is left
  // untouched.
  if (!reset_if_connected_to_itself(socket.native_handle())) return false;
  boost::system::error_code ignored;
  socket.close(ignored);
  return true;
}

// 304 is absent on purpose of the list's use: it answers a conditional request and has to reach
// the browser.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string failure_text(std::string_view url, const boost::system::error_code& ec) {
  return std::string(url) + ": " + (ec == beast::error::timeout ? std::string("operation timed out") : ec.message());
}

net::awaitable<TextResult<std::shared_ptr<Upstream>>> send_get(boost::urls::url url, http::fields headers,
                                                               bool keep_connection, Clock::time_point deadline) {
  std::string url_text(url.buffer());
  // Only plain http with a host is accepted, which also stops a redirect to https.
  if (url.scheme() != "http" || url.host().empty()) co_return "unsupported url " + url_text;
  auto upstream = std::make_shared<Upstream>(co_await net::this_coro::executor, deadline);
  std::string port = url.has_port() ? std::string(url.port()) : std::string("80");
  tcp::resolver resolver(upstream->stream.get_executor());
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(std::string(url.host()), port, kTuple);
  if (resolve_ec) co_return failure_text(url_text, resolve_ec);
  // The deadline is absolute, so repeating it before each step leaves the total time unchanged.
  upstream->stream.expires_at(deadline);
  auto [connect_ec, endpoint] = co_await upstream->stream.async_connect(endpoints, kTuple);
  if (connect_ec) co_return failure_text(url_text, connect_ec);
  if (connected_to_itself(upstream->stream.socket())) {
    // A self-connection means that nobody listens on the port, so the caller sees the error a
    // refused connect gives.
    co_return failure_text(url_text, net::error::connection_refused);
  }

  std::string target(url.encoded_target());
  http::request<http::empty_body> request{http::verb::get, target.empty() ? "/" : target, 11};
  for (const auto& field : headers) request.insert(field.name_string(), field.value());
  // No body is sent, so a length copied from the browser's request would make the server wait.
  request.erase(http::field::content_length);
  // Comes after the copy to replace any Host among the given fields, and follows the URL from hop
  // to hop.
  request.set(http::field::host, std::string(url.encoded_host_and_port()));
  // A page exchange uses its connection once; an upgrade keeps the Connection field it was given.
  if (!keep_connection) request.keep_alive(false);
  upstream->stream.expires_at(deadline);
  auto write_ec = co_await write_request(*upstream, request);
  if (write_ec) co_return failure_text(url_text, write_ec);
  upstream->stream.expires_at(deadline);
  auto read_ec = co_await read_answer_head(*upstream);
  if (read_ec) co_return failure_text(url_text, read_ec);
  co_return upstream;
}

net::awaitable<TextResult<std::shared_ptr<Upstream>>> fetch(const DevFrontendClient& client, std::string url_text,
                                                            http::fields headers) {
  auto deadline = Clock::now() + client.total_limit;
  auto parsed = boost::urls::parse_uri_reference(url_text);
  if (!parsed) co_return "invalid url " + url_text;
  boost::urls::url url(*parsed);
  for (int redirects = 0;; ++redirects) {
    // The headers are copied for each hop, because the next redirect needs them again.
    auto answer = co_await send_get(url, headers, false, deadline);
    if (!answer.ok()) co_return answer;
    auto& response = answer.value()->parser.get();
    auto location = response[http::field::location];
    if (!is_redirect(response.result_int()) || location.empty()) co_return answer;
    // The check follows the request, so a limit of 10 allows 10 followed redirects and 11
    // requests.
    if (redirects >= client.max_redirects) co_return std::string(url.buffer()) + ": too many redirects";
    auto reference = boost::urls::parse_uri_reference(location);
    if (!reference) co_return std::string(url.buffer()) + ": invalid redirect location";
    // Resolved into a separate object because url is still being read as the base.
    boost::urls::url next;
    auto resolved = boost::urls::resolve(url, *reference, next);
    if (!resolved) co_return std::string(url.buffer()) + ": invalid redirect location";
    url = std::move(next);
  }
}

std::string status_text(unsigned status) {
  // obsolete_reason has text only for codes Beast knows, so others are caught first.
  if (http::int_to_status(status) == http::status::unknown) return std::to_string(status) + " <unknown status code>";
  return std::to_string(status) + " " + std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

HttpResponse head_of(const http::response<http::buffer_body>& upstream, bool strip) {
  HttpResponse response{upstream.result(), 11};
  // insert, unlike set, keeps repeated fields, so several Set-Cookie lines all survive.
  for (const auto& field : upstream) response.insert(field.name_string(), field.value());
  if (strip) strip_hop_by_hop_headers(response.base());
  return response;
}

}  // namespace dev_upstream
}  // namespace velmora::app
