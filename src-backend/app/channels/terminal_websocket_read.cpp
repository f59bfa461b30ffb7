/*
 * Follows WebSocket frames as raw bytes below the Beast stream, counting what the peer sends and
 * what this side writes. Both parsers keep their state between calls, so a frame may be cut
 * anywhere by a read or write. ChannelSocket turns the counts into charges on two budgets, the
 * channel's own and the terminal's, offsets them for answers its own frames call for, and asks for
 * the close once when either runs over.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "app/channels/terminal_websocket_channel.hpp"
#include "base/log.hpp"

namespace velmora::app::ws_channel {

namespace {
constexpr std::string_view kTarget = "velmora_pos_backend::runtime::websocket";
}  // namespace

net::awaitable<boost::system::error_code> read_message(Socket& ws, beast::flat_buffer& buffer, bool& text) {
  auto [ec, n] = co_await ws.async_read(buffer, net::as_tuple(net::use_awaitable));
  // got_text describes a message that was read, so a failed read reports false.
  text = !ec && ws.got_text();
  co_return ec;
}

// Needs at < end. Takes one head byte, one close code byte or a run of payload, and returns the
// position after it, so the caller repeats it until end.
std::uint8_t* FrameLook::step(std::uint8_t* at, std::uint8_t* end, std::uint8_t*& first_code_byte) {
  if (!in_payload_) {
    head_[head_have_++] = *at++;
    if (head_have_ == 2) {
      const std::uint8_t length = head_[1] & 0x7F;
      // A second byte of 0xFE means masked with length 126: 2 + 2 + 4 = 8 head bytes. With 0x85 it
      // is 2 + 0 + 4 = 6.
      head_need_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
    }
    if (head_have_ < head_need_) return at;
    ++frames_;
    const std::uint8_t length = head_[1] & 0x7F;
    std::size_t next = 2;
    std::uint64_t payload = length;
    if (length >= 126) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      payload = 0;
      // Big-endian: the bytes 0x01 0x2C give 300.
      for (std::size_t i = 0; i < bytes; ++i) payload = (payload << 8) | head_[next + i];
      next += bytes;
    }
    if (head_[1] & 0x80) {
      std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(next), 4, mask_.begin());
    } else {
      mask_ = {};
    }
    close_frame_ = (head_[0] & 0x0F) == 0x8;
    close_code_seen_ = 0;
    payload_left_ = payload;
    head_have_ = 0;
    head_need_ = 2;
    // A frame without payload goes straight on to the next head; otherwise that head's first byte
    // would be taken as payload.
    in_payload_ = payload > 0;
    return at;
  }
  std::uint64_t take = std::min<std::uint64_t>(payload_left_, static_cast<std::uint64_t>(end - at));
  if (close_frame_ && close_code_seen_ < 2) {
    // The close code: its two bytes, unmasked, are looked at together.
    take = 1;
    if (close_code_seen_++ == 0) {
      first_code_byte = at;
    } else if (first_code_byte) {
      const unsigned code = (unsigned(first_code_byte[0] ^ mask_[0]) << 8) | unsigned(at[0] ^ mask_[1]);
      // The code is rewritten in place and masked again with the frame's own key, so Beast unmasks
      // 999 and fails the connection. For 5000 (0x13 0x88) the bytes become 0x03 0xE7 before
      // masking.
      if (code >= 5000) {
        constexpr unsigned kRefused = 999;
        first_code_byte[0] = static_cast<std::uint8_t>((kRefused >> 8) ^ mask_[0]);
        at[0] = static_cast<std::uint8_t>((kRefused & 0xFF) ^ mask_[1]);
      }
    }
  }
  at += take;
  payload_left_ -= take;
  if (payload_left_ == 0) in_payload_ = false;
  return at;
}

SendLimit send_limit(OpenChannels& open, const ChannelOwner& owner, ChannelGoAway go_away) {
  return SendLimit{std::make_shared<SendBudget>(open.bounds().channel_sends),
                   open.terminal_sends(owner.tax_id, owner.terminal_id),
                   [go_away = std::move(go_away)] { go_away(kClosePolicyViolation); }};
}

std::chrono::steady_clock::duration ChannelSocket::send_wait() const {
  if (!limit_) return std::chrono::steady_clock::duration::zero();
  const auto now = std::chrono::steady_clock::now();
  // The longer wait, so that neither budget is passed over.
  return std::max(limit_->own->wait(now), limit_->terminal->wait(now));
}

void ChannelSocket::sent(std::size_t bytes) {
  if (!limit_) return;
  // The counter is a running total; one read may complete several frames or none, and its bytes
  // are spent either way.
  const std::uint64_t frames = look_.frames() - frames_counted_;
  frames_counted_ = look_.frames();
  const auto now = std::chrono::steady_clock::now();
  // Both spent, whichever is over.
  const bool own = limit_->own->spend(frames, bytes, now);
  const bool terminal = limit_->terminal->spend(frames, bytes, now);
  // over_ latches, so later reads still spend but neither log nor ask for the close again.
  if ((own && terminal) || over_) return;
  over_ = true;
  // own is true while the channel's budget holds, so "terminal" is logged only then; with both
  // over it says "channel".
  logging::emit_limited("websocket_over_send_rate", logging::Level::Warn, kTarget,
                        "terminal websocket closed for sending past its rate",
                        {{"budget", own ? "terminal" : "channel"}});
  // Asked once this read has been handed on.
  if (limit_->over) net::post(socket_.get_executor(), limit_->over);
}

void ChannelSocket::wrote() {
  const std::uint64_t texts = written_.texts() - texts_counted_;
  const std::uint64_t pings = written_.pings() - pings_counted_;
  // Advanced even without a limit, so one set later gives no credit for frames written before it.
  texts_counted_ = written_.texts();
  pings_counted_ = written_.pings();
  if (!limit_) return;
  const std::uint64_t answered = limit_->texts_answered ? texts : 0;
  if (answered + pings == 0) return;
  // Three answered texts and one ping are owed as 4 frames and 3 * kTextAnswerBytes + kPongBytes.
  const std::uint64_t bytes = answered * kTextAnswerBytes + pings * kPongBytes;
  limit_->own->owe(answered + pings, bytes);
  limit_->terminal->owe(answered + pings, bytes);
}

const std::uint8_t* WriteLook::step(const std::uint8_t* at, const std::uint8_t* end) {
  // Skips the handshake answer up to its blank line. http_end_ is how much of \r\n\r\n has
  // matched: "\r\nU" goes 1, 2, 0, and a stray \r restarts at 1. At 4 it stays, and frames follow.
  if (http_end_ < 4) {
    const char byte = static_cast<char>(*at++);
    const char wanted = (http_end_ % 2 == 0) ? '\r' : '\n';
    http_end_ = byte == wanted ? http_end_ + 1 : byte == '\r' ? 1 : 0;
    return at;
  }
  // Payload is skipped unread, so bytes in it that look like a frame head count for nothing.
  if (payload_left_ > 0) {
    const std::uint64_t take = std::min<std::uint64_t>(payload_left_, static_cast<std::uint64_t>(end - at));
    payload_left_ -= take;
    return at + take;
  }
  head_[head_have_++] = *at++;
  const std::uint8_t length = head_[1] & 0x7F;
  if (head_have_ == 2) {
    head_need_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
  }
  if (head_have_ < head_need_) return at;
  const std::uint8_t opcode = head_[0] & 0x0F;
  // Continuation frames carry opcode 0, so a text message in several frames counts once, at its
  // first head.
  if (opcode == 0x1) ++texts_;
  if (opcode == 0x9) ++pings_;
  std::uint64_t payload = length;
  if (length >= 126) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    payload = 0;
    for (std::size_t i = 0; i < bytes; ++i) payload = (payload << 8) | head_[2 + i];
  }
  payload_left_ = payload;
  head_have_ = 0;
  head_need_ = 2;
  return at;
}

// Beast calls this overload for its next layer when it ends a connection; it passes the work to
// the wrapped TCP socket.
void teardown(beast::role_type role, ChannelSocket& socket, boost::system::error_code& ec) {
  beast::websocket::teardown(role, socket.next_layer(), ec);
}

// Ends the connection without a close frame; on a socket already closed it does nothing.
void drop(Socket& ws) {
  if (!ws.next_layer().is_open()) return;
  boost::system::error_code ignored;
  ws.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  ws.next_layer().close(ignored);
}

}  // namespace velmora::app::ws_channel
