#include "app/terminal_websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>

#include <deque>
#include <mutex>

#include "app/plain_route.hpp"
#include "base/log.hpp"
#include "base/secure_random.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "shop/shop_context.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::app {
namespace {

namespace websocket = beast::websocket;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view kTarget = "velmora_pos_backend::runtime::print_channel";

enum class TerminalChannelCapability { Print, Realtime };
VELMORA_JSON_ENUM(TerminalChannelCapability, (Print, "print"), (Realtime, "realtime"))

struct TerminalWebSocketQuery {
  std::string terminal_id;
  std::string api_key;
  TerminalChannelCapability capability = TerminalChannelCapability::Print;
};
VELMORA_JSON_RECORD(TerminalWebSocketQuery, (), (terminal_id, api_key, capability))

struct NoBody {};
VELMORA_JSON_RECORD(NoBody, (), ())

// The terminal whose credentials passed.
struct WebSocketTerminal {
  std::string terminal_id;
};
VELMORA_JSON_RECORD(WebSocketTerminal, (), (terminal_id))

// A print_ack's task id: an object whose "type" is "print_ack" with a
// "task_id" text; other members are ignored.
TextResult<std::string> decode_print_ack(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value message = boost::json::parse(text, ec);
  if (ec) return Failure{ec.message()};
  const auto* object = message.if_object();
  if (!object) return Failure{std::string("print message is not an object")};
  const auto* type = object->if_contains("type");
  if (!type || !type->is_string()) return Failure{std::string("missing field `type`")};
  if (type->as_string() != "print_ack") {
    return Failure{"unknown variant " + std::string(type->as_string()) + ", expected `print_ack`"};
  }
  const auto* task_id = object->if_contains("task_id");
  if (!task_id || !task_id->is_string()) return Failure{std::string("missing field `task_id`")};
  return std::string(task_id->as_string());
}

// Texts from the hub to the connection's writer: unbounded, never blocks; a
// closed box refuses further texts.
struct Outbox {
  std::mutex lock;
  std::deque<std::string> texts;
  bool closed = false;
  net::experimental::concurrent_channel<void(boost::system::error_code)> wake;

  explicit Outbox(net::any_io_executor executor) : wake(std::move(executor), 1) {}

  bool push(std::string text) {
    {
      std::lock_guard guard(lock);
      if (closed) return false;
      texts.push_back(std::move(text));
    }
    wake.try_send(boost::system::error_code{});
    return true;
  }
  void close() {
    {
      std::lock_guard guard(lock);
      closed = true;
    }
    wake.try_send(boost::system::error_code{});
  }
  // The next text; none once closed and empty, or while empty.
  std::optional<std::string> take(bool& ended) {
    std::lock_guard guard(lock);
    ended = false;
    if (!texts.empty()) {
      std::string text = std::move(texts.front());
      texts.pop_front();
      return text;
    }
    ended = closed;
    return std::nullopt;
  }
};

// Closes the outbox when the hub lets go of the sender (a newer connection replaced it).
struct ReleaseCloses {
  std::shared_ptr<Outbox> outbox;
  explicit ReleaseCloses(std::shared_ptr<Outbox> box) : outbox(std::move(box)) {}
  ReleaseCloses(const ReleaseCloses&) = delete;
  ReleaseCloses& operator=(const ReleaseCloses&) = delete;
  ~ReleaseCloses() { outbox->close(); }
};

using Socket = websocket::stream<beast::tcp_stream>;

net::awaitable<void> write_outbox(std::shared_ptr<Socket> ws, std::shared_ptr<Outbox> outbox) {
  for (;;) {
    bool ended = false;
    auto text = outbox->take(ended);
    if (ended) break;
    if (!text) {
      co_await outbox->wake.async_receive(kTuple);
      continue;
    }
    ws->text(true);
    auto [ec, n] = co_await ws->async_write(net::buffer(*text), kTuple);
    if (ec) {
      outbox->close();
      co_return;
    }
  }
  // Closed by a replacing connection: end this one too.
  if (ws->is_open()) co_await ws->async_close(websocket::close_code::normal, kTuple);
}

Result<TerminalWebSocketQuery> decode_query(std::string_view query) {
  auto decoded = json::decode_input_value<TerminalWebSocketQuery>(query, json::UnknownQueryNames::Refuse);
  if (!decoded) return decoded;
  decoded->terminal_id = std::string(trim_white_space(decoded->terminal_id));
  decoded->api_key = trim_uppercase(decoded->api_key);
  if (decoded->terminal_id.empty() || decoded->api_key.empty()) {
    return new_app_error(errc::INVALID_INPUT, "terminal_id and api_key are required");
  }
  // The realtime loop is not served yet: refused before any write.
  if (decoded->capability == TerminalChannelCapability::Realtime) {
    return new_app_error(errc::NOT_FOUND, "该功能暂未开放");
  }
  return decoded;
}

net::awaitable<Result<TerminalWebSocketQuery>> prepare_websocket(RouteRequest& request, NoBody) {
  co_return decode_query(request.query);
}

// Checks the terminal's id and key and stamps its last online time.
Result<WebSocketTerminal> register_websocket_terminal(RouteCall& call, TerminalWebSocketQuery& query) {
  VELMORA_ASSIGN_OR_RETURN(auto found, find_terminal_by_credentials(call.conn, query.terminal_id, query.api_key));
  VELMORA_ASSIGN_OR_RETURN(auto row, check_terminal_active(std::move(found), new_app_error(errc::UNAUTHORIZED,
                                                                        "terminal websocket credentials are invalid")));
  TerminalContext terminal = row.terminal;
  VELMORA_TRY(run_in_shop_context(call.conn, terminal, [&](crud::CrudContext& ctx) -> Result<void> {
    rows::terminals_Patch patch{};
    patch.last_online_at = std::optional<std::string>(timestamp_to_sqlite_datetime(system_utc_clock()()));
    VELMORA_TRY(rows::update_terminals_row(ctx, rows::terminals_Key{terminal.location_name, terminal.terminal_id}, patch));
    return {};
  }));
  call.origin = db::PublishOrigin{db::PublishScope::StoreExceptOrigin, terminal};
  return WebSocketTerminal{terminal.terminal_id};
}

net::awaitable<Result<Reply>> upgrade_reply(RouteRequest& request, TerminalWebSocketQuery&,
                                            RouteDone<WebSocketTerminal> done) {
  Reply reply;
  reply.write_message_first = false;
  std::shared_ptr<printing::PrintHub> hub = request.state->print_hub;
  reply.upgrade = [hub, terminal_id = done.value.terminal_id](UpgradedConnection connection) -> net::awaitable<void> {
    co_await serve_print_channel(std::move(connection), hub, terminal_id);
  };
  co_return reply;
}

const PlainRoute<NoBody, TerminalWebSocketQuery, WebSocketTerminal> kWebSocketRoute{
    {RouteBody::None, RouteGate::Write, RouteCredentials::Own}, prepare_websocket, register_websocket_terminal,
    upgrade_reply};

net::awaitable<Reply> handle_terminal_websocket(RouteRequest& request) {
  if (!websocket::is_upgrade(request.http)) {
    // The WebSocket layer answers a request that is no upgrade with its own refusal.
    Reply reply;
    reply.write_message_first = false;
    reply.upgrade = [](UpgradedConnection connection) -> net::awaitable<void> {
      Socket ws(std::move(connection.stream));
      co_await ws.async_accept(connection.request, kTuple);
    };
    co_return reply;
  }
  co_return co_await run_plain_route(request, kWebSocketRoute);
}

}  // namespace

net::awaitable<void> serve_print_channel(UpgradedConnection connection, std::shared_ptr<printing::PrintHub> hub,
                                         std::string terminal_id) {
  auto ws = std::make_shared<Socket>(std::move(connection.stream));
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws->read_message_max(kPrintFrameLimit);
  auto [accept_ec] = co_await ws->async_accept(connection.request, kTuple);
  if (accept_ec) co_return;

  auto connection_id = random_uuid_v4_hex();
  if (!connection_id) co_return;
  auto outbox = std::make_shared<Outbox>(ws->get_executor());
  auto release = std::make_shared<ReleaseCloses>(outbox);
  printing::connect_print_terminal(*hub, terminal_id, *connection_id,
                                   [release](std::string text) { return release->outbox->push(std::move(text)); });
  release.reset();
  net::co_spawn(ws->get_executor(), write_outbox(ws, outbox), net::detached);

  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws->async_read(buffer, kTuple);
    if (ec) break;
    if (!ws->got_text()) {
      buffer.consume(buffer.size());
      continue;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    auto task_id = decode_print_ack(text);
    if (!task_id) {
      logging::warn(kTarget, "invalid print WebSocket message", {{"error", task_id.error()}});
      break;
    }
    printing::acknowledge_print_task(*hub, terminal_id, *task_id);
  }
  printing::disconnect_print_terminal(*hub, terminal_id, *connection_id);
  outbox->close();
  if (ws->is_open()) {
    beast::error_code ignored;
    ws->next_layer().socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  }
}

std::vector<Route> terminal_websocket_routes() {
  return {{http::verb::get, "/ws", handle_terminal_websocket}};
}

}  // namespace velmora::app
