/*
 * Queues texts for one WebSocket between callers that do not wait for the network and a coroutine
 * that writes them one by one. Callers change the box under its mutex, then signal its wake
 * channel; write_outbox drains the box, sleeps on that channel while it is empty, and sends the
 * close frame once it is closed and drained.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <optional>

#include "app/channels/terminal_websocket_channel.hpp"

namespace velmora::app::ws_channel {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// Texts a box holds for a peer that takes none; one more closes it (1013).
constexpr std::size_t kMostPendingTexts = 64;

struct Outbox {
  std::mutex lock;
  std::deque<std::string> texts;
  bool closed = false;
  // The close code go_away asked for; 0 for none.
  std::uint16_t close_code = 0;
  // One slot is enough: a signal means "look again", not "one text", so a try_send that finds it
  // full loses nothing. A signal sent between an empty take and the wait stays buffered and ends
  // that wait at once.
  net::experimental::concurrent_channel<void(boost::system::error_code)> wake;

  explicit Outbox(net::any_io_executor executor) : wake(std::move(executor), 1) {}

  // The next text; none once closed and empty, or while empty.
  std::optional<std::string> take(bool& ended) {
    std::lock_guard guard(lock);
    ended = false;
    if (!texts.empty()) {
      std::string text = std::move(texts.front());
      texts.pop_front();
      return text;
    }
    // Reached with an empty deque alone, so a box closed with two texts left still yields both
    // before it ends.
    ended = closed;
    return std::nullopt;
  }
};

std::shared_ptr<Outbox> make_outbox(net::any_io_executor executor) {
  return std::make_shared<Outbox>(std::move(executor));
}

bool push(Outbox& outbox, std::string text) {
  bool taken = true;
  {
    std::lock_guard guard(outbox.lock);
    if (outbox.closed) return false;
    if (outbox.texts.size() >= kMostPendingTexts) {
      // The 65th waiting text empties the box, so the writer's next take ends and the close is not
      // held up behind 64 texts.
      outbox.texts.clear();
      outbox.closed = true;
      outbox.close_code = kCloseTryAgainLater;
      taken = false;
    } else {
      outbox.texts.push_back(std::move(text));
    }
  }
  outbox.wake.try_send(boost::system::error_code{});
  return taken;
}

bool is_open(Outbox& outbox) {
  std::lock_guard guard(outbox.lock);
  return !outbox.closed;
}

void close(Outbox& outbox) {
  {
    std::lock_guard guard(outbox.lock);
    outbox.closed = true;
  }
  outbox.wake.try_send(boost::system::error_code{});
}

void go_away(Outbox& outbox, std::uint16_t code) {
  {
    std::lock_guard guard(outbox.lock);
    // Stored before closing: a writer that saw the box closed first would read 0 and send
    // kCloseNormal.
    outbox.close_code = code;
  }
  close(outbox);
}

net::awaitable<boost::system::error_code> write_text(Socket& ws, std::string_view text,
                                                     std::chrono::milliseconds limit) {
  ws.text(true);
  // On the socket's own executor; once the write ended the timer's end is aborted.
  net::steady_timer stuck(ws.get_executor(), limit);
  // Closing the TCP socket makes the pending write complete with an error, which frees the
  // coroutine from a peer that stops reading.
  stuck.async_wait([&ws](boost::system::error_code ec) {
    if (ec) return;
    beast::error_code ignored;
    ws.next_layer().close(ignored);
  });
  auto [ec, n] = co_await ws.async_write(net::buffer(text.data(), text.size()), kTuple);
  stuck.cancel();
  co_return ec;
}

net::awaitable<boost::system::error_code> close(Socket& ws, std::uint16_t code) {
  if (!ws.is_open()) co_return boost::system::error_code(beast::websocket::error::closed);
  auto [ec] = co_await ws.async_close(beast::websocket::close_reason(code), kTuple);
  co_return ec;
}

net::awaitable<void> write_outbox(std::shared_ptr<Socket> ws, std::shared_ptr<Outbox> outbox,
                                  std::chrono::milliseconds write_limit) {
  for (;;) {
    bool ended = false;
    auto text = outbox->take(ended);
    if (ended) break;
    if (!text) {
      co_await outbox->wake.async_receive(kTuple);
      continue;
    }
    // After a failed write no close frame is tried; closing the box makes later pushes return
    // false.
    if (co_await write_text(*ws, *text, write_limit)) {
      close(*outbox);
      co_return;
    }
  }
  // Closed by a replacing connection, the shutdown or the terminal's end: end this one too.
  std::uint16_t code = 0;
  {
    std::lock_guard guard(outbox->lock);
    code = outbox->close_code;
  }
  co_await close(*ws, code ? code : kCloseNormal);
}

}  // namespace velmora::app::ws_channel
