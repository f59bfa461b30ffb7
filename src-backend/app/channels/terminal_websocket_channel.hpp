#pragma once

// The WebSocket pieces both /ws channels share, each Beast operation compiled
// in one source: the limits, handshake and connection ids (terminal_websocket_accept.cpp),
// reading one message (terminal_websocket_read.cpp), text writes, the close
// and the print outbox (terminal_websocket_outbox.cpp). The channels' loops
// are terminal_websocket_print.cpp and terminal_websocket_realtime.cpp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/http/http_types.hpp"
#include "app/state/open_channels.hpp"

namespace velmora::app::ws_channel {

// Over the plain socket taken from the upgraded connection's stream (whose
// timer is off by then): the WebSocket keeps its own timeouts, and each
// operation costs the build far less than over Beast's timed stream.
using Socket = beast::websocket::stream<net::ip::tcp::socket>;

// Liveness and size limits of a channel socket, outside the HTTP server's
// header, idle and body limits.
struct ChannelLimits {
  std::chrono::milliseconds handshake_timeout{30'000};
  // Silence after which the socket is dropped; a ping goes out after half of it.
  std::chrono::milliseconds idle_timeout{60'000};
  // Longest message a terminal may send; a longer one closes with 1009.
  std::size_t message_limit = 64 * 1024;
  // The socket's send buffer in bytes (the system's own when 0). Bounded, a
  // peer that stops reading soon leaves its frames in the channel's queue,
  // where their bound applies, instead of in megabytes of kernel buffer.
  int send_buffer = 0;
  // The longest one frame's write may wait for the peer to take it; past
  // it the socket ends: a peer that takes nothing holds no frame, queue
  // or descriptor beyond it, whatever it sends.
  std::chrono::milliseconds write_timeout{60'000};
};

// A new channel connection's id: a random version-4 UUID, hyphenated and lower-case.
TextResult<std::string> new_connection_id();

// Sets the limits on the socket, then accepts the handshake of `request`.
net::awaitable<boost::system::error_code> accept(Socket& ws, const HttpRequest& request,
                                                 const ChannelLimits& limits = {});

// A request that is no upgrade gets the WebSocket layer's own refusal.
net::awaitable<void> refuse_without_upgrade(UpgradedConnection connection);

// The next whole message into `buffer` (pings are answered by the layer);
// `text` tells a text message from a binary one.
net::awaitable<boost::system::error_code> read_message(Socket& ws, beast::flat_buffer& buffer, bool& text);

// One text frame; one not written within `limit` ends the socket.
net::awaitable<boost::system::error_code> write_text(Socket& ws, std::string_view text,
                                                     std::chrono::milliseconds limit);

// Sends a close frame with `code` and waits for the peer's answer.
net::awaitable<boost::system::error_code> close(Socket& ws, std::uint16_t code);

// Ends what is left of the socket without a close frame.
void drop(Socket& ws);

// Texts from the print hub to the connection's writer: never blocks; a
// closed box refuses further texts, and one past its bound (64 texts
// pending) closes it, dropping what it held, so its socket closes with 1013.
struct Outbox;

std::shared_ptr<Outbox> make_outbox(net::any_io_executor executor);
// False once the box is closed.
bool push(Outbox& outbox, std::string text);
void close(Outbox& outbox);
// Closes the box so that its writer closes the socket with `code`.
void go_away(Outbox& outbox, std::uint16_t code);

// Writes the outbox's texts until it is closed, then closes the WebSocket
// (1000, or go_away's code) unless a failed write closed the box first.
net::awaitable<void> write_outbox(std::shared_ptr<Socket> ws, std::shared_ptr<Outbox> outbox,
                                  std::chrono::milliseconds write_limit);

}  // namespace velmora::app::ws_channel
