#pragma once

// Reading and writing HTTP/1.1 messages on one server connection; the Beast
// reads (http_wire.cpp) and writes (http_wire_write.cpp, http_wire_stream.cpp)
// are compiled there only.

#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/http_server.hpp"
#include "app/http_types.hpp"

namespace velmora::app::wire {

using Parser = http::request_parser<http::string_body>;

// Malformed HTTP, as opposed to a connection that ended or failed.
bool is_framing_error(const boost::system::error_code& ec);

// Answers 400 "bad request" and asks to close.
net::awaitable<void> write_bad_request(beast::tcp_stream& stream);

// Ends the sending side, then reads and drops what the client still sends,
// for a short while and up to a few megabytes.
net::awaitable<void> discard_rest(beast::tcp_stream& stream);

// The body of the request whose headers `parser` holds.
struct BodyReader {
  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;
  Parser& parser;
  std::chrono::milliseconds timeout;
  std::optional<BodyRead> outcome;
  boost::system::error_code error;
};

// Reads the body at most once, within `limit`; later calls give the first outcome.
net::awaitable<BodyRead> read_body(BodyReader& r, std::uint64_t limit);

// Writes the reply (only its headers for HEAD); false when the connection failed.
net::awaitable<bool> write_reply(beast::tcp_stream& stream, Reply& reply, bool head_only);
// The same for a reply whose body is pulled piece by piece (Reply::body_stream).
net::awaitable<bool> write_streamed(beast::tcp_stream& stream, Reply& reply, bool head_only);
// Answers "100 Continue" before the body is read.
net::awaitable<boost::system::error_code> write_continue(beast::tcp_stream& stream);

// Waits for the headers of the next request: the idle limit until its first
// byte (the first request has none), then the header limit.
net::awaitable<boost::system::error_code> read_headers(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                       Parser& parser, const ServerLimits& limits,
                                                       bool first_request);

}  // namespace velmora::app::wire
