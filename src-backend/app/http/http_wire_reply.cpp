#include "app/http/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <span>
#include <string>

#include "app/http/http_server.hpp"
#include "app/http/reply_file.hpp"
#include "base/log.hpp"

namespace velmora::app::wire {
namespace {

bool has_no_body_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

void finish_headers(HttpResponse& message) {
  if (!has_no_body_status(message.result_int())) message.prepare_payload();
}

// Appends the serializer's bytes to `out`: its head only, or the whole message.
void append_serialized(http::response_serializer<http::string_body>& serializer, bool head_only, std::string& out) {
  serializer.split(head_only);
  beast::error_code ec;
  while (!ec && !(head_only ? serializer.is_header_done() : serializer.is_done())) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto buffer : beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(buffer.data()), buffer.size());
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
}

// A reply whose body is read from its file: the head the whole body would
// have, then the file a piece at a time, each written once the peer took
// the last; the first piece goes with the head, so a small file is one
// write as a whole reply is.
net::awaitable<bool> write_file_reply(ServerStream& stream, Reply& reply, bool head_only) {
  HttpResponse& message = reply.message;
  const ReplyFile& file = *reply.body_file;
  message.body().clear();
  const bool has_body = !has_no_body_status(message.result_int());
  if (has_body) {
    // As finish_headers does for a body of the file's size; a length the
    // route set already stays where it is.
    auto known = message.find(http::field::content_length);
    if (known == message.end() || known->value() != std::to_string(file.size)) message.content_length(file.size);
  }
  std::string bytes;
  http::response_serializer<http::string_body> serializer{message};
  append_serialized(serializer, true, bytes);
  if (head_only || !has_body) co_return co_await write_bytes(stream, bytes);
  std::size_t start = bytes.size();
  for (std::uint64_t sent = 0;;) {
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kReplyFilePiece, file.size - sent));
    bytes.resize(start + room);
    auto got = read_reply_piece(file, sent, std::span<char>(bytes.data() + start, room));
    if (!got) {
      // The length sent is no longer the file's: the connection ends short of it.
      logging::warn("velmora_pos_backend", "file reply cut", {{"reason", got.error()}, {"sent_bytes", sent}});
      co_return false;
    }
    sent += *got;
    if (!co_await write_bytes(stream, bytes)) co_return false;
    if (sent >= file.size) co_return true;
    start = 0;
  }
}

}  // namespace

// Serializes straight onto the socket while it takes the bytes: a reply that
// fits the socket's buffer is sent without a round through the executor.
// True when the message is written or the write failed (`ec`).
bool write_while_taken(ServerStream& stream, http::response_serializer<http::string_body>& serializer,
                       beast::error_code& ec) {
  while (!serializer.is_done()) {
    std::size_t written = 0;
    serializer.next(ec, [&](beast::error_code& next_ec, const auto& buffers) {
      written = stream.write_now(buffers, next_ec);
    });
    if (ec) return true;
    if (written == 0) return false;
    serializer.consume(written);
  }
  return true;
}

net::awaitable<boost::system::error_code> write_message(ServerStream& stream, HttpResponse& message) {
  http::response_serializer<http::string_body> serializer{message};
  beast::error_code ec;
  if (write_while_taken(stream, serializer, ec)) co_return ec;
  auto [async_ec, n] = co_await http::async_write(stream, serializer, net::as_tuple(net::use_awaitable));
  co_return async_ec;
}

net::awaitable<boost::system::error_code> write_continue(ServerStream& stream) {
  // A string-body message without a body writes the same bytes as an empty one.
  HttpResponse proceed{http::status::continue_, 11};
  co_return co_await write_message(stream, proceed);
}

net::awaitable<bool> write_reply(ServerStream& stream, Reply& reply, bool head_only) {
  stream.note_answer(reply.message.result_int());
  if (reply.body_stream) co_return co_await write_streamed(stream, reply, head_only);
  if (reply.body_file) co_return co_await write_file_reply(stream, reply, head_only);
  finish_headers(reply.message);
  if (head_only) {
    reply.message.body().clear();
    auto ec = co_await write_head(stream, reply.message);
    co_return !ec;
  }
  http::response_serializer<http::string_body> serializer{reply.message};
  beast::error_code ec;
  if (write_while_taken(stream, serializer, ec)) co_return !ec;
  auto [async_ec, n] = co_await http::async_write(stream, serializer, net::as_tuple(net::use_awaitable));
  co_return !async_ec;
}

}  // namespace velmora::app::wire

namespace velmora::app {

std::string serialized_reply(HttpResponse message, bool keep_alive, bool head_only) {
  // The steps of write_reply, with Beast's serializer writing into a string.
  message.keep_alive(keep_alive);
  wire::finish_headers(message);
  if (head_only) message.body().clear();
  http::response_serializer<http::string_body> serializer{message};
  std::string out;
  wire::append_serialized(serializer, head_only, out);
  return out;
}

}  // namespace velmora::app
