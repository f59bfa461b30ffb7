#pragma once

// The print channel's WebSocket pieces, each compiled in its own source: the
// handshake (terminal_websocket_accept.cpp), the outbox and its writer
// (terminal_websocket_outbox.cpp); the read loop is terminal_websocket_channel.cpp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include <memory>
#include <string>

#include "app/http_types.hpp"

namespace velmora::app::print_channel {

// Over the plain socket taken from the upgraded connection's stream (whose
// timer is off by then): the WebSocket keeps its own timeouts, and each
// operation costs the build far less than over Beast's timed stream.
using Socket = beast::websocket::stream<net::ip::tcp::socket>;

// Accepts the WebSocket handshake of `request`; the failure otherwise.
net::awaitable<boost::system::error_code> accept(Socket& ws, const HttpRequest& request);

// A request that is no upgrade gets the WebSocket layer's own refusal.
net::awaitable<void> refuse_without_upgrade(UpgradedConnection connection);

// Texts from the hub to the connection's writer: unbounded, never blocks; a
// closed box refuses further texts.
struct Outbox;

std::shared_ptr<Outbox> make_outbox(net::any_io_executor executor);
// False once the box is closed.
bool push(Outbox& outbox, std::string text);
void close(Outbox& outbox);

// Writes the outbox's texts until it is closed, then closes the WebSocket
// unless a failed write closed the box first.
net::awaitable<void> write_outbox(std::shared_ptr<Socket> ws, std::shared_ptr<Outbox> outbox);

}  // namespace velmora::app::print_channel
