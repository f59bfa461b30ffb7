#include "app/channels/terminal_websocket.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include "app/http/http_upgrade.hpp"
#include "app/state/open_channels.hpp"
#include "app/pipeline/plain_route.hpp"
#include "app/channels/terminal_websocket_channel.hpp"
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
                   owner = ChannelOwner{t.tax_id, t.terminal_id}](UpgradedConnection connection) -> net::awaitable<void> {
    co_await serve_print_channel(std::move(connection), hub, open, owner);
  };
  co_return reply;
}

const PlainRoute<NoBody, TerminalWebSocketQuery, WebSocketTerminal> kWebSocketRoute{
    {RouteBody::None, RouteGate::Write, RouteCredentials::Own}, prepare_websocket, register_websocket_terminal,
    upgrade_reply};

net::awaitable<Reply> handle_terminal_websocket(RouteRequest& request) {
  if (!beast::websocket::is_upgrade(request.http)) {
    // The WebSocket layer answers a request that is no upgrade with its own refusal.
    Reply reply;
    reply.write_message_first = false;
    reply.upgrade = ws_channel::refuse_without_upgrade;
    co_return reply;
  }
  co_return co_await run_plain_route(request, kWebSocketRoute);
}

}  // namespace

std::vector<Route> terminal_websocket_routes() {
  return {{http::verb::get, "/ws", handle_terminal_websocket}};
}

}  // namespace velmora::app
