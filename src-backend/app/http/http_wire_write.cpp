#include "app/http/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <string>

#include "app/http/http_server.hpp"

namespace velmora::app::wire {

net::awaitable<void> write_bad_request(ServerStream& stream) {
  HttpResponse bad = plain_text_response(http::status::bad_request, "bad request");
  bad.keep_alive(false);
  stream.note_answer(bad.result_int());
  // A few bytes, serialized at once by Beast's serializer, then written under
  // the stream's deadline (still running after a failed body read).
  std::ostringstream text;
  text << bad;
  std::string bytes = std::move(text).str();
  co_await net::async_write(stream, net::buffer(bytes), net::as_tuple(net::use_awaitable));
}

net::awaitable<bool> write_bytes(ServerStream& stream, std::string_view bytes) {
  // Sent at once when the socket takes them all, the usual case.
  beast::error_code ec;
  std::size_t sent = stream.write_now(net::buffer(bytes.data(), bytes.size()), ec);
  if (ec) co_return false;
  if (sent == bytes.size()) co_return true;
  bytes.remove_prefix(sent);
  auto [async_ec, n] = co_await net::async_write(stream, net::buffer(bytes.data(), bytes.size()),
                                                 net::as_tuple(net::use_awaitable));
  co_return !async_ec;
}

}  // namespace velmora::app::wire
