#include "app/channels/terminal_websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>

#include "app/http/http_upgrade.hpp"
#include "app/state/open_channels.hpp"
#include "app/channels/terminal_websocket_channel.hpp"
#include "base/json_writer.hpp"
#include "database/realtime_registry_receive.hpp"

namespace velmora::app {
namespace {

using ws_channel::Socket;

// What ends the subscriber besides its socket.
struct Ending {
  // The close code asked for (the shutdown's, the terminal's end); 0 for none.
  std::atomic<std::uint16_t> close_code{0};
};

// Pages send nothing the channel reads: every message is dropped; the
// loop ends with the close frame, a read error or the end of the stream.
net::awaitable<void> drop_incoming(std::shared_ptr<Socket> ws, std::shared_ptr<db::RealtimeQueue> queue) {
  beast::flat_buffer buffer;
  for (;;) {
    bool text = false;
    auto ec = co_await ws_channel::read_message(*ws, buffer, text);
    buffer.consume(buffer.size());
    if (ec) break;
  }
  queue->close_receiver();
}

// Sends each list taken from the queue; a queue cut off for falling behind
// ends with 1013 after what was pending; one asked to go away with the code
// it was given (the shutdown 1001, the terminal's end 1008).
net::awaitable<void> write_changes(std::shared_ptr<Socket> ws, std::shared_ptr<db::RealtimeQueue> queue,
                                   std::shared_ptr<Ending> ending, std::chrono::milliseconds write_limit) {
  bool failed = false;
  for (;;) {
    auto list = co_await queue->async_receive(net::use_awaitable);
    if (!list) break;
    // Made by the first subscriber that sends this publication, shared by the others.
    if (co_await ws_channel::write_text(*ws, list->text(operations_changed_text), write_limit)) {
      failed = true;
      queue->close_receiver();
      break;
    }
  }
  if (queue->cut_off()) {
    if (!failed) co_await ws_channel::close(*ws, ws_channel::kCloseTryAgainLater);
  } else if (auto code = ending->close_code.load(); code != 0 && !failed) {
    co_await ws_channel::close(*ws, code);
  }
}

net::awaitable<void> run_channel(net::ip::tcp::socket socket, HttpRequest request,
                                 std::shared_ptr<db::RealtimeRegistry> registry, std::shared_ptr<OpenChannels> open,
                                 db::TerminalContext terminal, ws_channel::ChannelLimits limits,
                                 ws_channel::ChannelConfirm confirm, std::chrono::steady_clock::time_point checked_from) {
  using namespace net::experimental::awaitable_operators;
  auto ws = std::make_shared<Socket>(std::move(socket));
  auto id = ws_channel::new_connection_id();
  if (!id.ok()) {
    ws_channel::drop(*ws);
    co_return;
  }
  auto queue = std::make_shared<db::RealtimeQueue>();
  auto ending = std::make_shared<Ending>();
  ChannelOwner owner{terminal.tax_id, terminal.terminal_id, ChannelKind::Realtime, checked_from};
  ChannelGoAway go_away = [queue, ending](std::uint16_t code) {
    ending->close_code.store(code);
    queue->close_sender();
  };
  ws->next_layer().limit_sends(ws_channel::send_limit(*open, owner, go_away));
  OpenChannelEntry entry(*open, std::move(owner), go_away);
  // Subscribed before the 101 goes out: a till that has its answer must
  // hear every write committed after it.
  db::register_realtime_subscriber(*registry, *id, db::RealtimeSubscriber(terminal, queue));
  const bool holds = !confirm || co_await confirm();
  if (co_await ws_channel::accept(*ws, request, limits)) {
    db::remove_realtime_subscriber(*registry, *id);
    co_return;
  }
  if (!holds) {
    db::remove_realtime_subscriber(*registry, *id);
    co_await ws_channel::close(*ws, ws_channel::kClosePolicyViolation);
    ws_channel::drop(*ws);
    co_return;
  }
  co_await (drop_incoming(ws, queue) && write_changes(ws, queue, ending, limits.write_timeout));
  db::remove_realtime_subscriber(*registry, *id);
  ws_channel::drop(*ws);
}

}  // namespace

std::string operations_changed_text(const db::OperationList& operations) {
  std::string text = R"({"operations":[)";
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (i > 0) text += ',';
    json::append_json_string(text, operations[i]);
  }
  text += R"(],"type":"operations_changed"})";
  return text;
}

net::awaitable<void> serve_realtime_channel(UpgradedConnection connection,
                                            std::shared_ptr<db::RealtimeRegistry> registry,
                                            std::shared_ptr<OpenChannels> open, db::TerminalContext terminal,
                                            ws_channel::ChannelLimits limits, ws_channel::ChannelConfirm confirm,
                                            std::chrono::steady_clock::time_point checked_from) {
  auto socket = connection.stream.release_socket();
  const auto& lane = registry->lane();
  if (!lane) {
    co_await run_channel(std::move(socket), std::move(connection.request), registry, open, terminal, limits,
                         std::move(confirm), checked_from);
    co_return;
  }
  // The registry's lane serves the socket from the handshake on: its frames
  // are written there, not on the loop that answers requests.
  auto moved = move_socket(socket, *lane);
  co_await net::co_spawn(*lane,
                         run_channel(std::move(moved), std::move(connection.request), registry, open, terminal, limits,
                                     std::move(confirm), checked_from),
                         net::use_awaitable);
}

}  // namespace velmora::app
