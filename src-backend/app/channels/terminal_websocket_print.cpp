/*
 * Serves one terminal's print WebSocket: the hub pushes tasks into an outbox that a spawned writer
 * sends, while the serving coroutine reads acknowledgements and passes them to the hub. The
 * channel is registered as open before it is confirmed, and joins the hub only after that. The
 * hub's sender owns a ReleaseCloses, so when the hub lets go of the sender the outbox closes and
 * the writer ends the connection.
 */
#include "app/channels/terminal_websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

#include "app/http/http_upgrade.hpp"
#include "app/state/open_channels.hpp"
#include "app/channels/terminal_websocket_channel.hpp"
#include "base/log.hpp"
#include "base/task_boundary.hpp"

#include <atomic>

namespace velmora::app {
namespace {

using ws_channel::Outbox;
using ws_channel::Socket;
constexpr std::string_view kTarget = "velmora_pos_backend::runtime::print_channel";

// A print_ack's task id: an object whose "type" is "print_ack" with a
// "task_id" text; other members are ignored.
TextResult<std::string> decode_print_ack(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value message = boost::json::parse(text, ec);
  if (ec) return Failure{ec.message()};
  const auto* object = message.if_object();
  if (!object) return Failure{std::string("print message is not an object")};
  const auto* type = object->if_contains("type");
  // A member of the wrong JSON type is reported like an absent one: {"type":5} gives "missing
  // field `type`".
  if (!type || !type->is_string()) return Failure{std::string("missing field `type`")};
  if (type->as_string() != "print_ack") {
    return Failure{"unknown variant " + std::string(type->as_string()) + ", expected `print_ack`"};
  }
  const auto* task_id = object->if_contains("task_id");
  if (!task_id || !task_id->is_string()) return Failure{std::string("missing field `task_id`")};
  return std::string(task_id->as_string());
}

// Closes the outbox when the hub lets go of the sender: a newer connection
// of the terminal replaced it (4000, logged by the open channels), unless
// the channel itself ended first.
struct ReleaseCloses {
  std::shared_ptr<Outbox> outbox;
  std::shared_ptr<OpenChannels> open;
  std::uint64_t entry;
  // Set by the reading coroutine before it disconnects; while false, the destructor reports a
  // replacement.
  std::atomic<bool> ending{false};
  ReleaseCloses(std::shared_ptr<Outbox> box, std::shared_ptr<OpenChannels> channels, std::uint64_t id)
      : outbox(std::move(box)), open(std::move(channels)), entry(id) {}
  ReleaseCloses(const ReleaseCloses&) = delete;
  ReleaseCloses& operator=(const ReleaseCloses&) = delete;
  ~ReleaseCloses() {
    // Comes before the close below: a writer woken first could find no close code and end with the
    // normal one instead of 4000.
    if (!ending.load()) open->replaced(entry);
    ws_channel::close(*outbox);
  }
};

}  // namespace

net::awaitable<void> serve_print_channel(UpgradedConnection connection, std::shared_ptr<printing::PrintHub> hub,
                                         std::shared_ptr<OpenChannels> open, ChannelOwner owner,
                                         ws_channel::ChannelLimits limits, ws_channel::ChannelConfirm confirm) {
  // Copied because owner is moved into the entry below, while the id is needed until the
  // disconnect at the end.
  const std::string terminal_id = owner.terminal_id;
  auto ws = std::make_shared<Socket>(connection.stream.release_socket());
  auto accept_ec = co_await ws_channel::accept(*ws, connection.request, limits);
  if (accept_ec) co_return;

  auto connection_id = ws_channel::new_connection_id();
  if (!connection_id) co_return;
  auto outbox = ws_channel::make_outbox(ws->get_executor());
  ChannelGoAway go_away = [outbox](std::uint16_t code) { ws_channel::go_away(*outbox, code); };
  // Each print_task asks for its print_ack: those spend nothing of the budgets.
  auto limit = ws_channel::send_limit(*open, owner, go_away);
  limit.texts_answered = true;
  ws->next_layer().limit_sends(std::move(limit));
  // Registered before confirm is awaited, so a close asked for during that wait is kept in the
  // outbox and found by the is_open check below. The send limit above reads owner, so it has to be
  // built before this move.
  OpenChannelEntry entry(*open, std::move(owner), go_away);
  if (confirm && !co_await confirm()) {
    co_await ws_channel::close(*ws, ws_channel::kClosePolicyViolation);
    co_return;
  }
  if (!ws_channel::is_open(*outbox)) {
    // Asked to go away already (its terminal ended meanwhile): no place in the hub.
    co_await ws_channel::write_outbox(ws, outbox, limits.write_timeout);
    co_return;
  }
  auto release = std::make_shared<ReleaseCloses>(outbox, open, entry.id);
  // Weak, so that this coroutine can still reach the flag without keeping the sender's
  // ReleaseCloses alive.
  std::weak_ptr<ReleaseCloses> releasing = release;
  printing::connect_print_terminal(
      *hub, terminal_id, *connection_id,
      [release](std::string text) { return ws_channel::push(*release->outbox, std::move(text)); },
      [outbox] { return ws_channel::is_open(*outbox); });
  // Leaves the hub's callback as the owner. A reference kept here would put off the destructor
  // until this coroutine ended, and a replaced channel would stay open.
  release.reset();
  // The writer shares ownership of the socket and the box, so both outlive this coroutine if it
  // finishes first.
  net::co_spawn(ws->get_executor(), ws_channel::write_outbox(ws, outbox, limits.write_timeout), LogEscapes{"print channel writer"});

  beast::flat_buffer buffer;
  for (;;) {
    bool text_frame = false;
    if (co_await ws_channel::read_message(*ws, buffer, text_frame)) break;
    if (!text_frame) {
      // Reads append to the buffer, so a skipped binary message has to be consumed or its bytes
      // would precede the next text.
      buffer.consume(buffer.size());
      continue;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    auto task_id = decode_print_ack(text);
    if (!task_id) {
      logging::emit_limited("print_channel_invalid_message", logging::Level::Warn, kTarget,
                            "invalid print WebSocket message", {{"error", task_id.error()}});
      break;
    }
    printing::acknowledge_print_task(*hub, terminal_id, *task_id);
  }
  // Its own end: the hub letting go of it now is no replacement.
  if (auto still = releasing.lock()) still->ending.store(true);
  printing::disconnect_print_terminal(*hub, terminal_id, *connection_id);
  // Wakes a writer waiting on an empty box, so that it ends too.
  ws_channel::close(*outbox);
  if (ws->is_open()) {
    beast::error_code ignored;
    ws->next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  }
}

}  // namespace velmora::app
