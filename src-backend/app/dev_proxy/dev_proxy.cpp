/*
 * Answers page requests with what the development server sends, leaving the exchange itself to
 * dev_upstream. The handler copies fields and target out of the request, proxy_dev_frontend waits
 * for the answer head, and the reply's body_stream then reads the rest from the same Upstream on
 * demand. Head and body share one deadline.
 */
#include "app/dev_proxy/dev_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include "app/dev_proxy/dev_upstream.hpp"
#include "app/http/http_server.hpp"

namespace velmora::app {
namespace {

using namespace dev_upstream;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

}  // namespace

net::awaitable<Reply> proxy_dev_frontend(std::shared_ptr<const DevFrontendClient> client, std::string origin,
                                         std::string uri, http::fields headers) {
  headers.erase(http::field::host);
  // Must come before the fetch, which forwards the fields it is given on every hop.
  strip_hop_by_hop_headers(headers);
  auto answer = co_await fetch(*client, origin + uri, std::move(headers));
  if (!answer.ok()) {
    co_return Reply(plain_text_response(http::status::bad_gateway, "development frontend unavailable: " + answer.error()));
  }
  std::shared_ptr<Upstream> upstream = std::move(answer).value();
  Reply reply(head_of(upstream->parser.get(), true));
  if (upstream->parser.is_done()) co_return reply;
  // Owning the Upstream here keeps its socket open until the reply is done with the stream.
  reply.body_stream = [upstream]() -> net::awaitable<TextResult<std::optional<std::string>>> {
    if (upstream->parser.is_done()) co_return std::optional<std::string>{};
    std::string chunk(kChunkSize, '\0');
    upstream->parser.get().body().data = chunk.data();
    upstream->parser.get().body().size = chunk.size();
    upstream->stream.expires_at(upstream->deadline);
    auto [ec, n] = co_await http::async_read_some(upstream->stream, upstream->buffer, upstream->parser, kTuple);
    // A full chunk is reported as need_buffer, which is normal progress.
    if (ec && ec != http::error::need_buffer) co_return failure_text("development frontend body", ec);
    // What remains in size is unused space, so a short read gives a short chunk, possibly an empty
    // one.
    chunk.resize(chunk.size() - upstream->parser.get().body().size);
    co_return std::optional<std::string>(std::move(chunk));
  };
  co_return reply;
}

Handler proxy_dev_frontend_handler(std::shared_ptr<const DevFrontendClient> client, std::string origin) {
  return [client, origin](RouteRequest& request) -> net::awaitable<Reply> {
    http::fields headers = request.http.base();
    co_return co_await proxy_dev_frontend(client, origin, std::string(request.http.target()), std::move(headers));
  };
}

}  // namespace velmora::app
