/*
 * Serves GET /ws, turning a terminal's request into a print channel once its credentials pass. A
 * request that is no WebSocket upgrade is turned aside at once. An upgrade goes through the plain
 * route: prepare_websocket decodes the query, register_websocket_terminal checks the credentials
 * and stamps the row, and upgrade_reply builds a reply whose callback runs the channel. Only the
 * terminal id passes from the database step to that callback.
 */
#include "app/terminal_websocket.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include "app/http_upgrade.hpp"
#include "app/plain_route.hpp"
#include "app/terminal_websocket_channel.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "shop/shop_context.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::app {
namespace {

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

Result<TerminalWebSocketQuery> decode_query(std::string_view query) {
  auto decoded = json::decode_input_value<TerminalWebSocketQuery>(query, json::UnknownQueryNames::Refuse);
  if (!decoded) return decoded;
  // Both texts are trimmed but only the key is upper-cased: " key1 " becomes "KEY1", while an id
  // keeps its case. A text of blanks alone ends up empty and is refused below.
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
  // Comes before the stamp, so a refused terminal keeps its last online time as it was.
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
  // The handshake inside the upgrade callback writes the HTTP answer, so no ordinary response may
  // go out ahead of it.
  reply.write_message_first = false;
  std::shared_ptr<printing::PrintHub> hub = request.state->print_hub;
  // The callback keeps its own share of the hub and its own copy of the id, because done ends with
  // this coroutine. Captures live in the callback object, not in the coroutine frame, so that
  // object must stay alive until serve_print_channel has been given its copies.
  reply.upgrade = [hub, terminal_id = done.value.terminal_id](UpgradedConnection connection) -> net::awaitable<void> {
    co_await serve_print_channel(std::move(connection), hub, terminal_id);
  };
  co_return reply;
}

// NoBody because the input comes from the query alone; the write gate goes with the row update in
// register_websocket_terminal.
const PlainRoute<NoBody, TerminalWebSocketQuery, WebSocketTerminal> kWebSocketRoute{
    {RouteBody::None, RouteGate::Write, RouteCredentials::Own}, prepare_websocket, register_websocket_terminal,
    upgrade_reply};

net::awaitable<Reply> handle_terminal_websocket(RouteRequest& request) {
  // Decided before the route runs, so a plain GET decodes no query and touches no terminal row.
  if (!beast::websocket::is_upgrade(request.http)) {
    // The WebSocket layer answers a request that is no upgrade with its own refusal.
    Reply reply;
    reply.write_message_first = false;
    reply.upgrade = print_channel::refuse_without_upgrade;
    co_return reply;
  }
  co_return co_await run_plain_route(request, kWebSocketRoute);
}

}  // namespace

std::vector<Route> terminal_websocket_routes() {
  return {{http::verb::get, "/ws", handle_terminal_websocket}};
}

}  // namespace velmora::app
