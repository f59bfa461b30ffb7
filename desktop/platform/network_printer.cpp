/*
 * Opens one TCP connection and sends the bytes piece by piece, with a time limit on the connect
 * and on each piece. A private io_context runs on the caller's thread, so every asynchronous
 * operation is started and then driven to its end by run_limited. The handlers write into local
 * variables, which holds because run_limited returns only after the handler has run. Nothing is
 * retried: on a failure part of the bytes may already be out.
 */
#include "desktop/platform/network_printer.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace velmora::desktop::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs the started operation until it completes or the limit passes; past
// it the socket is closed (cancelling it) and the time-out is the error.
boost::system::error_code run_limited(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds limit,
                                      const boost::system::error_code& result) {
  // A context that ran out of work stays stopped, and the next run_for would return at once
  // without running anything.
  io.restart();
  io.run_for(limit);
  // Stopped means no work is left, so the handler has run and `result` is set.
  if (io.stopped()) return result;
  boost::system::error_code ignored;
  socket.close(ignored);
  // Runs the cancelled operation's handler now, while the caller's variables it refers to still
  // exist.
  io.run();
  return asio::error::timed_out;
}

}  // namespace

TextResult<void> send_to_network_printer(const std::string& host, std::uint16_t port,
                                         std::span<const std::uint8_t> bytes, NetworkPrintLimits limits) {
  asio::io_context io;
  tcp::endpoint target;
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  // A numeric address needs no resolver; any other text leaves `ec` set and is looked up as a
  // name.
  if (!ec) {
    target = tcp::endpoint(literal, port);
  } else {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return Failure{ec.message()};
    if (found.empty()) return Failure{std::string("network printer address could not be resolved")};
    target = found.begin()->endpoint();
  }
  tcp::socket socket(io);
  socket.open(target.protocol(), ec);
  if (ec) return Failure{ec.message()};
  boost::system::error_code result = asio::error::would_block;
  socket.async_connect(target, [&](const boost::system::error_code& e) { result = e; });
  ec = run_limited(io, socket, limits.connect, result);
  if (ec) return Failure{ec.message()};

  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits.send.count() / 1000);
  // The rest below a second, in microseconds: a limit of 2500 ms gives 2 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>(limits.send.count() % 1000 * 1000);
  if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return Failure{std::string(std::strerror(errno))};
  // Each send may take up to the send limit; a partial send goes on with the rest.
  std::size_t done = 0;
  // The limit starts anew each round, so a long job may take longer than one send limit in total.
  // With no bytes the loop is skipped and a successful connect is the whole result.
  while (done < bytes.size()) {
    std::size_t sent = 0;
    result = asio::error::would_block;
    socket.async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done),
                            [&](const boost::system::error_code& e, std::size_t n) {
                              result = e;
                              sent = n;
                            });
    ec = run_limited(io, socket, limits.send, result);
    if (ec) return Failure{ec.message()};
    // No progress without an error would otherwise repeat this loop forever.
    if (sent == 0) return Failure{std::string("failed to write whole buffer")};
    done += sent;
  }
  return {};
}

}  // namespace velmora::desktop::platform
