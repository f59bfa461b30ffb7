#pragma once

// The WebSocket pieces both /ws channels share, each Beast operation compiled
// in one source: the limits, handshake and connection ids (terminal_websocket_accept.cpp),
// reading one message (terminal_websocket_read.cpp), text writes, the close
// and the print outbox (terminal_websocket_outbox.cpp). The channels' loops
// are terminal_websocket_print.cpp and terminal_websocket_realtime.cpp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/http/http_types.hpp"
#include "app/state/open_channels.hpp"

namespace velmora::app::ws_channel {

// What a peer's frames carry that the WebSocket layer takes but the
// protocol does not: a close code of 5000 or above, which no range lets a
// peer send. Looked at as the bytes arrive, such a code is written over
// with one the layer refuses itself (999), so the connection fails with
// 1002 as for the codes below 3000 a peer may not send.
class FrameLook {
 public:
  // Looks at the next `size` bytes of `buffers`, as they came; the bytes to
  // hand on: all but a close code's first byte that came without its
  // second, kept (`kept`) to come first in the next read.
  template <class Buffers>
  std::size_t look(const Buffers& buffers, std::size_t size) {
    std::size_t left = size;
    std::uint8_t* first_code_byte = nullptr;
    for (auto buffer : beast::buffers_range_ref(buffers)) {
      auto* at = static_cast<std::uint8_t*>(buffer.data());
      auto* end = at + std::min(buffer.size(), left);
      left -= static_cast<std::size_t>(end - at);
      while (at < end) at = step(at, end, first_code_byte);
      if (left == 0) break;
    }
    if (!first_code_byte || !in_payload_ || close_code_seen_ != 1) return size;
    // The code's second byte has yet to come: its first waits for it.
    kept_ = *first_code_byte;
    close_code_seen_ = 0;
    ++payload_left_;
    return size - 1;
  }
  // The byte kept from the last read, if any, taken.
  std::optional<std::uint8_t> take_kept() { return std::exchange(kept_, std::nullopt); }
  // Frames whose head was seen so far.
  std::uint64_t frames() const { return frames_; }

 private:
  std::uint8_t* step(std::uint8_t* at, std::uint8_t* end, std::uint8_t*& first_code_byte);

  std::array<std::uint8_t, 14> head_{};
  std::size_t head_have_ = 0;
  std::size_t head_need_ = 2;
  std::uint64_t payload_left_ = 0;
  bool in_payload_ = false;
  bool close_frame_ = false;
  std::array<std::uint8_t, 4> mask_{};
  // Bytes of a close frame's code seen in this read (0, 1 or 2).
  int close_code_seen_ = 0;
  std::optional<std::uint8_t> kept_;
  std::uint64_t frames_ = 0;
};

// The frames a channel writes that its peer answers, counted as they
// leave: pings (a pong each) and text messages (their first frames). What
// the socket writes first is the handshake's HTTP answer, up to its blank
// line; then the channel's own frames, never masked.
class WriteLook {
 public:
  template <class Buffers>
  void look(const Buffers& buffers, std::size_t size) {
    std::size_t left = size;
    for (auto buffer : beast::buffers_range_ref(buffers)) {
      const auto* at = static_cast<const std::uint8_t*>(buffer.data());
      const auto* end = at + std::min(buffer.size(), left);
      left -= static_cast<std::size_t>(end - at);
      while (at < end) at = step(at, end);
      if (left == 0) break;
    }
  }
  std::uint64_t texts() const { return texts_; }
  std::uint64_t pings() const { return pings_; }

 private:
  const std::uint8_t* step(const std::uint8_t* at, const std::uint8_t* end);

  // Bytes of the answer head's "\r\n\r\n" seen in a row; 4 once past it.
  int http_end_ = 0;
  std::array<std::uint8_t, 14> head_{};
  std::size_t head_have_ = 0;
  std::size_t head_need_ = 2;
  std::uint64_t payload_left_ = 0;
  std::uint64_t texts_ = 0;
  std::uint64_t pings_ = 0;
};

// The bytes an answer may bring for free: a pong (its head and the
// longest control payload), a print_ack.
inline constexpr std::uint64_t kPongBytes = 14 + 125;
inline constexpr std::uint64_t kTextAnswerBytes = kMostAnswerBytes;

// What a channel's peer may send: its own budget and its terminal's, and
// what to do once either is spent (ask the channel to close with 1008).
// The pongs answering its pings are free, and with `texts_answered` (the
// print channel: a print_ack for each print_task) one text frame for each
// text message it was sent.
struct SendLimit {
  std::shared_ptr<SendBudget> own;
  std::shared_ptr<SendBudget> terminal;
  std::function<void()> over;
  bool texts_answered = false;
};

// The limit of a channel of `owner`: a budget of its own at the channels'
// rate and its terminal's; `go_away` asked for 1008 once either is spent.
SendLimit send_limit(OpenChannels& open, const ChannelOwner& owner, ChannelGoAway go_away);

// A channel's TCP socket, its reads looked through (FrameLook) and, with a
// SendLimit, counted against it: past either budget the channel is asked to
// close, once, and the next read waits until both are out of debt, so a
// flooding peer costs at most its rate, whatever it sends meanwhile.
class ChannelSocket {
 public:
  using executor_type = net::ip::tcp::socket::executor_type;
  using next_layer_type = net::ip::tcp::socket;

  explicit ChannelSocket(net::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  executor_type get_executor() noexcept { return socket_.get_executor(); }
  net::ip::tcp::socket& next_layer() noexcept { return socket_; }

  bool is_open() const { return socket_.is_open(); }
  void close(boost::system::error_code& ec) { socket_.close(ec); }
  void shutdown(net::socket_base::shutdown_type what, boost::system::error_code& ec) { socket_.shutdown(what, ec); }
  template <class Option>
  void set_option(const Option& option, boost::system::error_code& ec) {
    socket_.set_option(option, ec);
  }
  void limit_sends(SendLimit limit) { limit_ = std::move(limit); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return net::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, socket_);
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return net::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{this, buffers}, token, socket_);
  }

 private:
  // The longest one pause before a read, checked again after it.
  static constexpr std::chrono::milliseconds kLongestPause{250};

  // How long the next read waits for the budgets.
  std::chrono::steady_clock::duration send_wait() const;
  // Counts what the last read brought (`bytes`, and the frames begun).
  void sent(std::size_t bytes);
  // Counts the answers owed for what the last write took.
  void wrote();

  template <class ConstBuffers>
  struct WriteOp {
    ChannelSocket* self;
    ConstBuffers buffers;
    bool writing = false;

    template <class Self>
    void operator()(Self& op, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!writing) {
        writing = true;
        self->socket_.async_write_some(buffers, std::move(op));
        return;
      }
      self->written_.look(buffers, n);
      self->wrote();
      op.complete(ec, n);
    }
  };

  template <class MutableBuffers>
  struct ReadOp {
    ChannelSocket* self;
    MutableBuffers buffers;
    std::size_t kept = 0;
    bool reading = false;
    std::shared_ptr<net::steady_timer> pause{};

    template <class Self>
    void operator()(Self& op, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!reading) {
        // A pause ended by its socket's end touches nothing of it.
        if (ec) return op.complete(ec, 0);
        auto wait = self->send_wait();
        if (wait > std::chrono::steady_clock::duration::zero() && self->socket_.is_open()) {
          if (!pause) pause = std::make_shared<net::steady_timer>(self->socket_.get_executor());
          pause->expires_after(std::min<std::chrono::steady_clock::duration>(wait, kLongestPause));
          auto& timer = *pause;
          timer.async_wait(std::move(op));
          return;
        }
        reading = true;
        pause.reset();
        if (auto byte = self->look_.take_kept()) {
          if (net::buffer_size(buffers) == 0) return op.complete(ec, 0);
          net::buffer_copy(buffers, net::buffer(&*byte, 1));
          kept = 1;
        }
        beast::buffers_suffix<MutableBuffers> rest(buffers);
        rest.consume(kept);
        self->socket_.async_read_some(rest, std::move(op));
        return;
      }
      if (ec) return op.complete(ec, 0);
      const std::size_t handed = self->look_.look(buffers, kept + n);
      self->sent(n);
      op.complete(ec, handed);
    }
  };

  FrameLook look_;
  WriteLook written_;
  net::ip::tcp::socket socket_;
  std::optional<SendLimit> limit_;
  std::uint64_t frames_counted_ = 0;
  std::uint64_t texts_counted_ = 0;
  std::uint64_t pings_counted_ = 0;
  bool over_ = false;
};

// The WebSocket layer's end of a channel socket: the TCP socket's.
void teardown(beast::role_type role, ChannelSocket& socket, boost::system::error_code& ec);
template <class Handler>
void async_teardown(beast::role_type role, ChannelSocket& socket, Handler&& handler) {
  beast::websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

// Over the plain socket taken from the upgraded connection's stream (whose
// timer is off by then): the WebSocket keeps its own timeouts, and each
// operation costs the build far less than over Beast's timed stream.
using Socket = beast::websocket::stream<ChannelSocket>;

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
  // The socket's receive buffer in bytes: bounded, what a peer sends past
  // its rate while the channel's reads wait fills it, not megabytes of
  // kernel memory.
  int receive_buffer = 128 * 1024;
  // The longest one frame's write may wait for the peer to take it; past
  // it the socket ends: a peer that takes nothing holds no frame, queue
  // or descriptor beyond it, whatever it sends.
  std::chrono::milliseconds write_timeout{60'000};
};

// Once a channel's socket is listed among the open channels: whether its
// terminal's credentials still hold (none: they do). A socket they no
// longer hold for closes with 1008.
using ChannelConfirm = std::function<net::awaitable<bool>()>;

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
bool is_open(Outbox& outbox);
void close(Outbox& outbox);
// Closes the box so that its writer closes the socket with `code`.
void go_away(Outbox& outbox, std::uint16_t code);

// Writes the outbox's texts until it is closed, then closes the WebSocket
// (1000, or go_away's code) unless a failed write closed the box first.
net::awaitable<void> write_outbox(std::shared_ptr<Socket> ws, std::shared_ptr<Outbox> outbox,
                                  std::chrono::milliseconds write_limit);

}  // namespace velmora::app::ws_channel
