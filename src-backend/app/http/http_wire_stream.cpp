/*
 * Copies the reply's status and fields into a buffer-body response, sends the head, then pulls
 * pieces from `body_stream`, writing each before asking for the next.
 */
#include "app/http/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include <string>

namespace velmora::app::wire {
namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

}  // namespace

net::awaitable<bool> write_streamed(ServerStream& stream, Reply& reply, bool head_only) {
  http::response<http::buffer_body> response{reply.message.result(), reply.message.version()};
  // `insert` keeps repeated fields such as Set-Cookie, where `set` would leave one.
  for (const auto& field : reply.message) response.insert(field.name_string(), field.value());
  response.keep_alive(reply.message.keep_alive());
  if (!head_only && !response.has_content_length()) response.chunked(true);
  response.body().data = nullptr;
  response.body().more = !head_only;
  http::response_serializer<http::buffer_body> serializer{response};
  if (auto ec = co_await write_stream_head(stream, serializer)) co_return false;
  if (head_only) co_return true;
  for (;;) {
    auto piece = co_await reply.body_stream();
    if (!piece.ok()) co_return false;
    std::optional<std::string> chunk = std::move(piece).value();
    // An empty piece is skipped: the end is a missing one, whose write with `more` false closes
    // the chunked body.
    if (chunk && chunk->empty()) continue;
    response.body().data = chunk ? chunk->data() : nullptr;
    response.body().size = chunk ? chunk->size() : 0;
    response.body().more = chunk.has_value();
    auto [wec, wn] = co_await http::async_write(stream, serializer, kTuple);
    // need_buffer says the serializer has used up this piece and wants another, so the loop goes
    // on.
    if (wec && wec != http::error::need_buffer) co_return false;
    if (!chunk) co_return true;
  }
}

}  // namespace velmora::app::wire
