#pragma once

// Reading and writing HTTP/1.1 messages on one server connection. Each Beast
// operation is compiled in one source only: the reads (http_wire.cpp), the
// 400 answer (http_wire_write.cpp), whole replies (http_wire_reply.cpp),
// heads (http_wire_head.cpp) and the pieces of a streamed body
// (http_wire_stream.cpp, http_wire_stream_head.cpp).

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/http/http_limits.hpp"
#include "app/http/http_server_stream.hpp"
#include "app/http/http_types.hpp"
#include "app/http/http_upgrade.hpp"

namespace velmora::app::wire {

using Parser = http::request_parser<http::string_body>;

// Malformed HTTP, as opposed to a connection that ended or failed.
bool is_framing_error(const boost::system::error_code& ec);

// Answers 400 "bad request" and asks to close.
net::awaitable<void> write_bad_request(ServerStream& stream);

// Ends the sending side, then reads and drops what the client still sends,
// for a short while and up to a few megabytes (ConnectionPhase::Lingering).
net::awaitable<void> discard_rest(ServerStream& stream);

// The body of the request whose headers `parser` holds.
struct BodyReader {
  ServerStream& stream;
  beast::flat_buffer& buffer;
  Parser& parser;
  // The whole request is in by this time after its start (body_due).
  std::chrono::steady_clock::time_point request_start;
  std::chrono::milliseconds request_timeout;
  // ServerLimits::body_floor_rate: the time the bytes received so far take
  // at this rate is added to the whole request's time.
  std::uint64_t floor_rate = 0;
  // ServerLimits::body_time_cap: the whole request's time at most.
  std::chrono::milliseconds time_cap = std::chrono::hours(24);
  std::optional<BodyRead> outcome;
  boost::system::error_code error;
};

// Whether the body has yet to come from the peer: not whole in what arrived
// with the head (a chunked one always counts as to come).
bool body_pending(const BodyReader& r);

// When a whole request must be in, its body `received` bytes so far:
// `request_timeout` after its start, later by the time those bytes take at
// `floor_rate`, and never past `time_cap` after its start. What the body
// declares, and what its route takes, give it no time.
std::chrono::steady_clock::time_point body_due(const BodyReader& r, std::uint64_t received);

// Reads the body at most once, within `limit` and by body_due, each read
// bringing bytes within `request_timeout` (the sink's work not counted);
// later calls give the first outcome. The connection is Busy once it is read.
net::awaitable<BodyRead> read_body(BodyReader& r, std::uint64_t limit);
// The same, handing each piece to `sink` and keeping none; a sink that stops
// ends the reading with the rest unread.
net::awaitable<BodyRead> stream_body(BodyReader& r, std::uint64_t limit, const BodyChunkSink& sink);

// Writes bytes made beforehand; false when the connection failed.
net::awaitable<bool> write_bytes(ServerStream& stream, std::string_view bytes);

// Writes the reply (only its headers for HEAD); false when the connection
// failed, or when its file changed while it was sent (Reply::body_file).
net::awaitable<bool> write_reply(ServerStream& stream, Reply& reply, bool head_only);
// The same for a reply whose body is pulled piece by piece (Reply::body_stream).
net::awaitable<bool> write_streamed(ServerStream& stream, Reply& reply, bool head_only);
// A reply and "100 Continue" are written with no deadline (each read ends
// its own before the answer); the 400 answer, which may follow a failed body
// read, keeps the body's deadline.
// Writes a whole message (http_wire_reply.cpp), or only its head.
net::awaitable<boost::system::error_code> write_message(ServerStream& stream, HttpResponse& message);
net::awaitable<boost::system::error_code> write_head(ServerStream& stream, HttpResponse& message);
// Writes the head of a streamed reply.
net::awaitable<boost::system::error_code> write_stream_head(ServerStream& stream,
                                                            http::response_serializer<http::buffer_body>& serializer);
// Answers "100 Continue" before the body is read.
net::awaitable<boost::system::error_code> write_continue(ServerStream& stream);

// The longest the deadline's timer sleeps: no deadline of `limits` or of the
// linger after an unread body is shorter.
std::chrono::steady_clock::duration deadline_step(const ServerLimits& limits);

// Waits for the headers of the next request: the idle limit until its first
// byte (the first request has none: it starts at the accept, and what the
// socket holds is read before the connection leaves Accepted), then the
// header limit from the request's start, which it sets. A kept-alive
// connection enters KeptAlive before the call (ServerStream::begin); the
// connection leaves it Body or Busy, with no deadline.
net::awaitable<boost::system::error_code> read_headers(ServerStream& stream, beast::flat_buffer& buffer,
                                                       Parser& parser, const ServerLimits& limits,
                                                       bool first_request,
                                                       std::chrono::steady_clock::time_point& request_start);

}  // namespace velmora::app::wire

namespace velmora::app {

// The bytes the server writes for a plain reply: with keep-alive set as
// given and the length header made, only the head for HEAD.
std::string serialized_reply(HttpResponse message, bool keep_alive, bool head_only);

}  // namespace velmora::app
