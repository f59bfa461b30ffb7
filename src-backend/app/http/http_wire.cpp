#include "app/http/http_wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace velmora::app::wire {
namespace {

using tcp = net::ip::tcp;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// First read of a later request on a kept-alive connection.
constexpr std::size_t kFirstReadSize = 4096;
// After answering without reading a body: how long and how much of it is
// read and thrown away, so the answer is not lost to a connection reset.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// Hands what the parser holds of the body to the sink and empties it; false when the sink stops.
net::awaitable<bool> drain_body(BodyReader& r, const BodyChunkSink* sink) {
  if (!sink) co_return true;
  auto& body = r.parser.get().body();
  if (body.empty()) co_return true;
  bool more = co_await (*sink)(body);
  body.clear();
  co_return more;
}

net::awaitable<BodyRead> read_body_within(BodyReader& r, std::uint64_t limit, const BodyChunkSink* sink = nullptr) {
  if (r.parser.is_done()) {
    co_await drain_body(r, sink);
    co_return BodyRead::Read;
  }
  if (auto length = r.parser.content_length(); length && *length > limit) co_return BodyRead::TooLarge;
  if (beast::iequals(r.parser.get()[http::field::expect], "100-continue")) {
    if (auto ec = co_await write_continue(r.stream)) {
      r.error = ec;
      co_return BodyRead::Failed;
    }
  }
  // Counts chunked bodies as they arrive.
  r.parser.body_limit(limit);
  // What came with the head, then each read's bytes.
  std::uint64_t received = r.buffer.size();
  // What the buffer already holds is parsed here, as Beast's read would
  // parse it first, without its round through the executor.
  while (!r.parser.is_done() && r.buffer.size() > 0) {
    boost::system::error_code ec;
    std::size_t used = r.parser.put(r.buffer.data(), ec);
    r.buffer.consume(used);
    if (ec == http::error::body_limit) co_return BodyRead::TooLarge;
    if (ec == http::error::need_more) break;
    if (ec) {
      r.error = ec;
      co_return BodyRead::Failed;
    }
    if (!co_await drain_body(r, sink)) co_return BodyRead::Read;
    if (used == 0) break;
  }
  // The rest has to come by body_due, and each read within the request
  // timeout: a body that stops is ended then, however much its route takes.
  while (!r.parser.is_done()) {
    r.stream.expires_at(std::min(body_due(r, received), std::chrono::steady_clock::now() + r.request_timeout));
    auto [ec, n] = co_await http::async_read_some(r.stream, r.buffer, r.parser, kTuple);
    received += n;
    if (ec == http::error::body_limit) {
      r.stream.expires_never();
      co_return BodyRead::TooLarge;
    }
    if (ec) {
      r.error = r.stream.timed_out() ? beast::error::timeout : ec;
      co_return BodyRead::Failed;
    }
    // The sink's own work is no stall of the peer.
    if (sink) r.stream.expires_at(body_due(r, received));
    if (!co_await drain_body(r, sink)) {
      r.stream.expires_never();
      co_return BodyRead::Read;
    }
  }
  r.stream.settle(ConnectionPhase::Busy, r.request_start);
  co_return BodyRead::Read;
}

}  // namespace

bool is_framing_error(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::chrono::steady_clock::duration deadline_step(const ServerLimits& limits) {
  return std::min({std::chrono::steady_clock::duration(limits.header_timeout),
                   std::chrono::steady_clock::duration(limits.idle_timeout),
                   std::chrono::steady_clock::duration(limits.request_timeout),
                   std::chrono::steady_clock::duration(limits.reply_stall_timeout),
                   std::chrono::steady_clock::duration(kLingerTime)});
}

std::chrono::steady_clock::time_point body_due(const BodyReader& r, std::uint64_t received) {
  if (r.time_cap <= r.request_timeout) return r.request_start + r.time_cap;
  // What the bytes can earn before the cap, in milliseconds.
  const auto room = static_cast<std::uint64_t>((r.time_cap - r.request_timeout).count());
  std::uint64_t earned = 0;
  if (r.floor_rate > 0) {
    const std::uint64_t seconds = received / r.floor_rate;
    earned = seconds > room / 1000
                 ? room
                 : std::min(room, seconds * 1000 + received % r.floor_rate * 1000 / r.floor_rate);
  }
  return r.request_start + r.request_timeout + std::chrono::milliseconds(earned);
}

net::awaitable<void> discard_rest(ServerStream& stream) {
  stream.shutdown_send();
  const auto now = std::chrono::steady_clock::now();
  stream.begin(ConnectionPhase::Lingering, now, now + kLingerTime);
  std::array<char, 16384> sink;
  for (std::size_t total = 0; total < kLingerBytes;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), kTuple);
    if (ec) break;
    total += n;
  }
}

bool body_pending(const BodyReader& r) {
  if (r.parser.is_done()) return false;
  auto length = r.parser.content_length();
  return !length || r.buffer.size() < *length;
}

net::awaitable<BodyRead> read_body(BodyReader& r, std::uint64_t limit) {
  if (!r.outcome) r.outcome = co_await read_body_within(r, limit);
  co_return *r.outcome;
}

net::awaitable<BodyRead> stream_body(BodyReader& r, std::uint64_t limit, const BodyChunkSink& sink) {
  if (!r.outcome) r.outcome = co_await read_body_within(r, limit, &sink);
  co_return *r.outcome;
}

net::awaitable<boost::system::error_code> read_headers(ServerStream& stream, beast::flat_buffer& buffer,
                                                       Parser& parser, const ServerLimits& limits,
                                                       bool first_request,
                                                       std::chrono::steady_clock::time_point& request_start) {
  if (first_request) {
    request_start = stream.since();
    // What came with the connection is read before it may be closed to make room.
    beast::error_code ec;
    std::size_t n = stream.read_now(buffer.prepare(kFirstReadSize), ec);
    if (ec) co_return ec;
    buffer.commit(n);
  } else {
    if (buffer.size() == 0) {
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kFirstReadSize), kTuple);
      if (ec) co_return stream.timed_out() ? beast::error::timeout : ec;
      buffer.commit(n);
    }
    request_start = std::chrono::steady_clock::now();
  }
  auto settled = [&](boost::system::error_code ec) {
    stream.settle(!ec && !parser.is_done() ? ConnectionPhase::Body : ConnectionPhase::Busy, request_start);
    return ec;
  };
  // Headers already whole in the buffer are parsed here, as Beast's read
  // would parse them first, without its round through the executor.
  if (buffer.size() > 0) {
    boost::system::error_code ec;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec != http::error::need_more && (ec || parser.is_header_done())) co_return settled(ec);
  }
  stream.begin(ConnectionPhase::Head, request_start, request_start + limits.header_timeout);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  co_return settled(ec && stream.timed_out() ? beast::error::timeout : ec);
}

}  // namespace velmora::app::wire
