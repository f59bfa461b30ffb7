#include "app/channels/terminal_websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <array>
#include <mutex>

#include "app/http/http_server.hpp"
#include "app/http/http_upgrade.hpp"
#include "app/state/open_channels.hpp"
#include "app/pipeline/plain_route.hpp"
#include "app/channels/terminal_websocket_channel.hpp"
#include "base/log.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "shop/shop_context.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::runtime::websocket";
// Seconds a refused open is asked to wait before it asks again.
constexpr std::string_view kRetryAfter = "5";
// The longest a refused open's connection is held for its peer to close.
constexpr std::chrono::seconds kRefusedHoldLimit{60};
// How long a held refused open waits for its answer.
constexpr std::chrono::milliseconds kRefusedAnswerPause{1000};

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
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
};
VELMORA_JSON_RECORD(WebSocketTerminal, (), (tax_id, store_type, location_name, terminal_id))

Result<TerminalWebSocketQuery> decode_query(std::string_view query) {
  auto decoded = json::decode_input_value<TerminalWebSocketQuery>(query, json::UnknownQueryNames::Refuse);
  if (!decoded) return decoded;
  decoded->terminal_id = std::string(trim_white_space(decoded->terminal_id));
  decoded->api_key = trim_uppercase(decoded->api_key);
  if (decoded->terminal_id.empty() || decoded->api_key.empty()) {
    return new_app_error(errc::INVALID_INPUT, "terminal_id and api_key are required");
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
  return WebSocketTerminal{terminal.tax_id, terminal.store_type, terminal.location_name, terminal.terminal_id};
}

net::awaitable<Result<Reply>> upgrade_reply(RouteRequest& request, TerminalWebSocketQuery& query,
                                            RouteDone<WebSocketTerminal> done) {
  Reply reply;
  reply.write_message_first = false;
  std::shared_ptr<OpenChannels> open = request.state->open_channels;
  const WebSocketTerminal& t = done.value;
  if (query.capability == TerminalChannelCapability::Realtime) {
    reply.upgrade = [registry = request.state->realtime_subscribers, open,
                     terminal = db::TerminalContext{t.tax_id, t.store_type, t.location_name, t.terminal_id}](
                        UpgradedConnection connection) -> net::awaitable<void> {
      co_await serve_realtime_channel(std::move(connection), registry, open, terminal);
    };
    co_return reply;
  }
  reply.upgrade = [hub = request.state->print_hub, open,
                   owner = ChannelOwner{t.tax_id, t.terminal_id, ChannelKind::Print}](UpgradedConnection connection) -> net::awaitable<void> {
    co_await serve_print_channel(std::move(connection), hub, open, owner);
  };
  co_return reply;
}

const PlainRoute<NoBody, TerminalWebSocketQuery, WebSocketTerminal> kWebSocketRoute{
    {RouteBody::None, RouteGate::Write, RouteCredentials::Own}, prepare_websocket, register_websocket_terminal,
    upgrade_reply};

// A refused open's connection, answered with "Connection: close" after
// kRefusedAnswerPause, then kept until its peer closes it or
// kRefusedHoldLimit passes, reading nothing but its end: a peer reopening
// whatever ends is not back at once, and costs no place in the HTTP table.
// The held socket, closed from the set's side (a channel needs its place,
// or the shutdown) from any thread, before or after it is handed over.
struct HeldSocket {
  std::mutex lock;
  bool closed = false;
  std::shared_ptr<net::ip::tcp::socket> socket;

  void close() {
    std::lock_guard guard(lock);
    closed = true;
    if (!socket) return;
    net::post(socket->get_executor(), [socket = socket] {
      boost::system::error_code ignored;
      socket->close(ignored);
    });
  }
};

net::awaitable<void> hold_refused_connection(UpgradedConnection connection, std::shared_ptr<OpenChannels> open,
                                             std::shared_ptr<ChannelPlace> place, std::shared_ptr<HeldSocket> held,
                                             std::shared_ptr<HttpResponse> answer) {
  auto socket = std::make_shared<net::ip::tcp::socket>(connection.stream.release_socket());
  {
    std::lock_guard guard(held->lock);
    if (held->closed) co_return;
    held->socket = socket;
  }
  // Answered after a pause: a peer that asks again at once asks at most
  // once per pause on each connection.
  net::steady_timer limit(socket->get_executor(), kRefusedAnswerPause);
  co_await limit.async_wait(net::as_tuple(net::use_awaitable));
  auto [write_ec, written] = co_await http::async_write(*socket, *answer, net::as_tuple(net::use_awaitable));
  answer.reset();
  if (write_ec) co_return;
  limit.expires_after(kRefusedHoldLimit);
  limit.async_wait([socket](boost::system::error_code ec) {
    if (ec) return;
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  std::array<char, 512> sink;
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(net::buffer(sink), net::as_tuple(net::use_awaitable));
    if (ec) break;
  }
  limit.cancel();
  boost::system::error_code ignored;
  socket->close(ignored);
  place.reset();
  open.reset();
}

// Too many opens of one terminal id and key lately (429), or no place left
// for another channel (503); the connection is held while there is room
// (hold_refused_connection), else served on as any answered one.
Reply refused_open(const std::shared_ptr<OpenChannels>& open, OpenRefusal refusal, std::string_view terminal_id,
                   std::string_view api_key) {
  const bool too_fast = refusal == OpenRefusal::TooFast;
  auto status = too_fast ? http::status::too_many_requests : http::status::service_unavailable;
  HttpResponse response = plain_text_response(
      status, too_fast ? "too many WebSocket opens for this terminal" : "no room for another WebSocket");
  response.set(http::field::retry_after, kRetryAfter);
  Reply reply;
  auto held = std::make_shared<HeldSocket>();
  auto place = open->hold_refused(terminal_id, api_key, [held] { held->close(); });
  if (place) {
    response.keep_alive(false);
    reply.write_message_first = false;
    reply.upgrade = [open, place, held,
                     answer = std::make_shared<HttpResponse>(std::move(response))](UpgradedConnection connection) {
      return hold_refused_connection(std::move(connection), open, place, held, answer);
    };
  } else {
    reply.message = std::move(response);
  }
  logging::emit_limited(too_fast ? "websocket_refused.too_fast" : "websocket_refused.full", logging::Level::Warn,
                        kTarget, "terminal websocket open refused",
                        {{"reason", too_fast ? "opens over the rate" : "channels at their bound"},
                         {"terminal_id", std::string(terminal_id)}});
  return reply;
}

// The channel's run, holding its place among the open channels until it ends.
net::awaitable<void> run_in_place(std::function<net::awaitable<void>(UpgradedConnection)> inner,
                                  std::shared_ptr<OpenChannels> open, std::shared_ptr<ChannelPlace> place,
                                  UpgradedConnection connection) {
  co_await inner(std::move(connection));
  place.reset();
  open.reset();
}

net::awaitable<Reply> handle_terminal_websocket(RouteRequest& request) {
  if (!beast::websocket::is_upgrade(request.http)) {
    // The WebSocket layer answers a request that is no upgrade with its own refusal.
    Reply reply;
    reply.write_message_first = false;
    reply.upgrade = ws_channel::refuse_without_upgrade;
    co_return reply;
  }
  // Bounded before any database work: the opens one terminal id and key
  // may ask for in a while, and the channels open in all.
  auto query = decode_query(request.query);
  if (!query) co_return co_await run_plain_route(request, kWebSocketRoute);
  auto kind = query->capability == TerminalChannelCapability::Realtime ? ChannelKind::Realtime : ChannelKind::Print;
  std::shared_ptr<OpenChannels> open = request.state->open_channels;
  OpenRefusal refusal = OpenRefusal::None;
  auto place = open->ask_to_open(query->terminal_id, query->api_key, kind, refusal);
  if (!place) co_return refused_open(open, refusal, query->terminal_id, query->api_key);
  Reply reply = co_await run_plain_route(request, kWebSocketRoute);
  if (reply.upgrade) reply.upgrade = [inner = std::move(reply.upgrade), open, place](UpgradedConnection connection) {
    return run_in_place(inner, open, place, std::move(connection));
  };
  co_return reply;
}

}  // namespace

std::vector<Route> terminal_websocket_routes() {
  return {{http::verb::get, "/ws", handle_terminal_websocket}};
}

}  // namespace velmora::app
