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
#include "app/pipeline/credentials_held.hpp"
#include "app/pipeline/plain_route.hpp"
#include "app/state/terminal_directory.hpp"
#include "database/revocation_mark.hpp"
#include "app/channels/terminal_websocket_channel.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "shop/shop_context.hpp"
#include "shop/terminal_key_digests.hpp"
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
constexpr std::string_view kCredentialsInvalid = "terminal websocket credentials are invalid";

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

// An open's query, with the revocation mark and the time taken before its check.
struct WebSocketOpen {
  TerminalWebSocketQuery query;
  db::RevocationMark mark = 0;
  std::chrono::steady_clock::time_point checked_from{};
};

net::awaitable<Result<WebSocketOpen>> prepare_websocket(RouteRequest& request, NoBody) {
  auto query = decode_query(request.query);
  if (!query) co_return std::move(query).error();
  co_return WebSocketOpen{std::move(*query), db::revocation_mark(), std::chrono::steady_clock::now()};
}

// The terminal the id and key name, active; a read.
Result<TerminalCredentialRow> find_websocket_terminal(db::Connection& conn, std::string_view terminal_id,
                                                      std::string_view api_key) {
  VELMORA_ASSIGN_OR_RETURN(auto found, find_terminal_by_credentials(conn, terminal_id, api_key));
  return check_terminal_active(std::move(found), new_app_error(errc::UNAUTHORIZED, std::string(kCredentialsInvalid)));
}

// Checks the terminal's id and key as a read: an open whose id and key
// name no terminal costs no write.
Result<WebSocketTerminal> check_websocket_terminal(RouteCall& call, WebSocketOpen& open) {
  VELMORA_ASSIGN_OR_RETURN(auto row, find_websocket_terminal(call.conn, open.query.terminal_id, open.query.api_key));
  const TerminalContext& t = row.terminal;
  return WebSocketTerminal{t.tax_id, t.store_type, t.location_name, t.terminal_id};
}

// Checks the id and key again in the write and stamps the terminal's last
// online time; the write publishes it to the terminal's store.
net::awaitable<Result<void>> stamp_last_online(const std::shared_ptr<AppState>& state,
                                               const TerminalWebSocketQuery& query) {
  auto headers = std::make_shared<boost::beast::http::fields>();
  route_detail::RouteWork work = [terminal_id = query.terminal_id, api_key = query.api_key](RouteCall& call) {
    return db::run_entry_transaction(call.conn, db::OperationKind::UnrecordedWrite, [&](db::Connection& c) -> Result<void> {
      VELMORA_ASSIGN_OR_RETURN(auto row, find_websocket_terminal(c, terminal_id, api_key));
      TerminalContext terminal = row.terminal;
      VELMORA_TRY(run_in_shop_context(c, terminal, [&](crud::CrudContext& ctx) -> Result<void> {
        rows::terminals_Patch patch{};
        patch.last_online_at = std::optional<std::string>(timestamp_to_sqlite_datetime(system_utc_clock()()));
        VELMORA_TRY(rows::update_terminals_row(ctx, rows::terminals_Key{terminal.location_name, terminal.terminal_id},
                                               patch));
        return {};
      }));
      call.origin = db::PublishOrigin{db::PublishScope::StoreExceptOrigin, terminal};
      return {};
    });
  };
  auto written = co_await route_detail::run_route_task(state, RouteGate::Write, std::move(headers), std::move(work));
  if (!written) co_return std::move(written).error();
  co_return Result<void>{};
}

// Whether the terminal's id and key still hold once its socket is listed
// among the open channels: read again only when a revocation began since
// `mark`, taken before the first check (a revocation after the listing
// finds the socket and closes it).
ws_channel::ChannelConfirm confirm_after_listing(std::shared_ptr<AppState> state, TerminalWebSocketQuery query,
                                                 db::RevocationMark mark) {
  return [state = std::move(state), query = std::move(query), mark]() -> net::awaitable<bool> {
    if (db::caller_still_holds(mark, db::revocation_mark())) co_return true;
    auto task = [terminal_id = query.terminal_id, api_key = query.api_key](db::Connection& conn) -> Result<bool> {
      return db::run_entry_transaction(conn, db::OperationKind::Read, [&](db::Connection& c) -> Result<bool> {
        VELMORA_TRY(find_websocket_terminal(c, terminal_id, api_key));
        return true;
      });
    };
    auto read = co_await db::run_special_read_entry<bool>(state->database, true, std::move(task));
    co_return read.ok();
  };
}

net::awaitable<Result<Reply>> upgrade_reply(RouteRequest& request, WebSocketOpen& open_request,
                                            RouteDone<WebSocketTerminal> done) {
  const TerminalWebSocketQuery& query = open_request.query;
  const WebSocketTerminal& t = done.value;
  std::shared_ptr<OpenChannels> open = request.state->open_channels;
  // The last online time, at a bounded rate per terminal: reopens write nothing.
  if (open->stamp_due(t.tax_id, t.terminal_id)) {
    auto stamped = co_await stamp_last_online(request.state, query);
    if (!stamped) {
      open->unstamped(t.tax_id, t.terminal_id);
      co_return std::move(stamped).error();
    }
  }
  Reply reply;
  reply.write_message_first = false;
  auto confirm = confirm_after_listing(request.state, query, open_request.mark);
  if (query.capability == TerminalChannelCapability::Realtime) {
    reply.upgrade = [registry = request.state->realtime_subscribers, open, confirm,
                     terminal = db::TerminalContext{t.tax_id, t.store_type, t.location_name, t.terminal_id},
                     checked_from = open_request.checked_from](UpgradedConnection connection) -> net::awaitable<void> {
      co_await serve_realtime_channel(std::move(connection), registry, open, terminal, realtime_channel_limits(),
                                      confirm, checked_from);
    };
    co_return reply;
  }
  reply.upgrade = [hub = request.state->print_hub, open, confirm,
                   owner = ChannelOwner{t.tax_id, t.terminal_id, ChannelKind::Print, open_request.checked_from}](
                      UpgradedConnection connection) -> net::awaitable<void> {
    co_await serve_print_channel(std::move(connection), hub, open, owner, {}, confirm);
  };
  co_return reply;
}

const PlainRoute<NoBody, WebSocketOpen, WebSocketTerminal> kWebSocketRoute{
    {RouteBody::None, RouteGate::Read, RouteCredentials::Own}, prepare_websocket, check_websocket_terminal,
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

// Too many opens of one terminal id and key lately, or of opens whose
// credentials failed in all (429), or no place left for another channel
// (503); the connection is held while held refusals have room
// (hold_refused_connection), else answered at once with "Connection: close"
// and closed: a refusal keeps no place the tills need.
Reply refused_open(const std::shared_ptr<OpenChannels>& open, OpenRefusal refusal, std::string_view terminal_id,
                   std::string_view api_key) {
  const bool too_fast = refusal == OpenRefusal::TooFast;
  const bool failing = refusal == OpenRefusal::Failing;
  auto status = too_fast || failing ? http::status::too_many_requests : http::status::service_unavailable;
  HttpResponse response = plain_text_response(status, too_fast  ? "too many WebSocket opens for this terminal"
                                                      : failing ? "too many failed WebSocket opens"
                                                                : "no room for another WebSocket");
  response.set(http::field::retry_after, kRetryAfter);
  response.keep_alive(false);
  Reply reply;
  auto held = std::make_shared<HeldSocket>();
  auto place = open->hold_refused(terminal_id, api_key, [held] { held->close(); });
  if (place) {
    reply.write_message_first = false;
    reply.upgrade = [open, place, held,
                     answer = std::make_shared<HttpResponse>(std::move(response))](UpgradedConnection connection) {
      return hold_refused_connection(std::move(connection), open, place, held, answer);
    };
  } else {
    reply.message = std::move(response);
    reply.close = true;
  }
  const char* kind = too_fast ? "websocket_refused.too_fast" : failing ? "websocket_refused.failing" : "websocket_refused.full";
  const char* reason = too_fast ? "opens over the rate" : failing ? "failed opens over their budget" : "channels at their bound";
  logging::emit_limited(kind, logging::Level::Warn, kTarget, "terminal websocket open refused",
                        {{"reason", reason}, {"terminal_id", std::string(terminal_id)}});
  return reply;
}

// A handshake the protocol refuses whatever its credentials: a
// Sec-WebSocket-Key that is not 16 bytes in Base64, or a key or version
// given twice (400).
std::optional<Reply> bad_handshake(const HttpRequest& request) {
  const auto keys = request.count(http::field::sec_websocket_key);
  const auto versions = request.count(http::field::sec_websocket_version);
  std::string_view problem;
  if (keys > 1) {
    problem = "Sec-WebSocket-Key given more than once";
  } else if (versions > 1) {
    problem = "Sec-WebSocket-Version given more than once";
  } else if (keys == 1) {
    auto key = decode_base64_strict(std::string_view(request[http::field::sec_websocket_key]));
    if (!key || key->size() != 16) problem = "Sec-WebSocket-Key is not 16 bytes in Base64";
  }
  if (problem.empty()) return std::nullopt;
  Reply reply(plain_text_response(http::status::bad_request, problem));
  reply.close = true;
  return reply;
}

// The answer to an open whose id and key no terminal has, as its check's;
// the connection ends with it (as a refused check's does): its place in
// the table comes back at once.
Reply unknown_terminal(const RouteRequest& request) {
  const CredentialsHeld held(request);
  Reply reply = route_detail::error_reply(new_app_error(errc::UNAUTHORIZED, std::string(kCredentialsInvalid)),
                                          held.share());
  reply.close = true;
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
  if (auto refused = bad_handshake(request.http)) co_return std::move(*refused);
  // Bounded before any database work but the directory's: the opens one
  // terminal id and key may ask for in a while, those whose credentials fail
  // in all, and the channels open in all.
  auto query = decode_query(request.query);
  if (!query) co_return co_await run_plain_route(request, kWebSocketRoute);
  auto kind = query->capability == TerminalChannelCapability::Realtime ? ChannelKind::Realtime : ChannelKind::Print;
  std::shared_ptr<OpenChannels> open = request.state->open_channels;
  // Against the terminals' directory first: an id and key no terminal has
  // are refused from memory, with no database work and no gate; a terminal's
  // own are spared the failed opens' budget, whatever strangers spend, and
  // one the last read found goes on at once, a write to the terminals since
  // or not (its check tells whether it still holds).
  const auto& directory = request.state->terminal_directory;
  bool held_to_failed = true;
  if (directory->read_as_terminal(query->terminal_id, query->api_key)) {
    open->vouch(query->terminal_id, query->api_key);
  } else {
    // Named before the co_await: g++ 12 destroys a temporary there twice.
    TerminalDirectory::Reader read = [gates = request.state->database] {
      return db::read_terminal_key_digests(gates);
    };
    auto verdict = co_await directory->find(query->terminal_id, query->api_key, read);
    if (verdict == TerminalDirectory::Verdict::Stranger) co_return unknown_terminal(request);
    if (verdict == TerminalDirectory::Verdict::Terminal) open->vouch(query->terminal_id, query->api_key);
    // Never read yet (the database not started): its check tells, as it
    // would for a terminal, and no stranger's spends what a terminal needs.
    held_to_failed = directory->read_once();
  }
  OpenRefusal refusal = OpenRefusal::None;
  auto place = open->ask_to_open(query->terminal_id, query->api_key, kind, refusal, OpenChannels::Clock::now(),
                                 held_to_failed);
  if (!place) co_return refused_open(open, refusal, query->terminal_id, query->api_key);
  Reply reply = co_await run_plain_route(request, kWebSocketRoute);
  open->checked(*place, query->terminal_id, query->api_key, static_cast<bool>(reply.upgrade));
  // A refused check ends the connection, as every refused open does.
  if (!reply.upgrade) reply.close = true;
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
