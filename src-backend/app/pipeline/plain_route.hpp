#pragma once

// The plain-route frame: the one order of steps every route beside the
// action table runs (exports, photos, the invoice PDF, the client log, the
// bootstrap, initialisation and activation routes):
//
//   1. the application state;
//   2. the body: none, the query decoded into the route's record (a name
//      it lacks refused, or skipped where the route says so; a name given
//      twice refused), or the JSON body read with the 2 MiB limit
//      (read_request_body) and decoded strictly into it;
//   3. `prepare`: checks and work that need no database (may await);
//   4. the gate and the database task: for the terminal variant the terminal
//      credentials alone, without a transaction; otherwise the entry
//      transaction, for the worker-session variant the client version just
//      before it opens, then inside it the session and the caller's shop
//      context, then `work`;
//   5. `reply`: work after the task and the route's own reply; without it the
//      ok envelope (reads) or the write envelope (writes).
//
// A route is a PlainRoute value; its handler is `run_plain_route(request,
// route)`. Plain routes record nothing in the journal.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <openssl/crypto.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/state/app_state.hpp"
#include "app/pipeline/credentials_held.hpp"
#include "app/pipeline/entry_checks.hpp"
#include "app/pipeline/head_credentials.hpp"
#include "app/pipeline/operation_pipeline.hpp"
#include "app/http/router.hpp"
#include "base/json_codec.hpp"
#include "base/json_query.hpp"
#include "base/reply.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {

enum class RouteBody : std::uint8_t {
  None = 0,                // nothing is read; the record is default-constructed
  Query = 1,               // the query string, decoded into the record; other names refused
  Json = 2,                // the JSON body, decoded strictly into the record
  QueryOthersIgnored = 3,  // the query string; names the record lacks skipped, one given twice refused
};

enum class RouteGate : std::uint8_t {
  Read = 0,                 // one of the read permits, 10-second deadline
  ReadWithoutDeadline = 1,  // one of the read permits
  Write = 2,                // the write permit, change hooks and publication
};

enum class RouteCredentials : std::uint8_t {
  Own = 0,            // the route's own rule, inside `work`
  Terminal = 1,       // X-Terminal-ID and X-API-Key, no transaction
  WorkerSession = 2,  // client version, terminal, then the signed-in worker
};

struct PlainFrame {
  RouteBody body = RouteBody::None;
  RouteGate gate = RouteGate::Read;
  RouteCredentials credentials = RouteCredentials::Own;
};

// The frame's credentials checked on the head alone, for the route's
// Route::credentials_from_head; null for RouteCredentials::Own.
using HeadCredentialsCheck = net::awaitable<std::optional<AppError>> (*)(RouteRequest& request);
HeadCredentialsCheck frame_credentials_from_head(const PlainFrame& frame);

// What the database work of a route gets; everything borrowed for the task.
struct RouteCall {
  db::Connection& conn;
  const AppState& app;
  const boost::beast::http::fields& headers;
  // The terminal or the session, for those credential variants.
  std::optional<Caller> caller;
  // The caller's shop context (worker-session variant).
  crud::CrudContext* crud = nullptr;
  // A write's publication; by default the caller's location except the caller.
  db::PublishOrigin origin;
};

template <class Out>
struct RouteDone {
  Out value;
  db::OperationList invalidated_operations;  // writes only
};

template <class Body, class Input, class Out>
struct PlainRoute {
  PlainFrame frame;
  // Optional when Input is Body.
  std::function<net::awaitable<Result<Input>>(RouteRequest&, Body)> prepare;
  std::function<Result<Out>(RouteCall&, Input&)> work;
  // Optional: the envelope of the gate otherwise.
  std::function<net::awaitable<Result<Reply>>(RouteRequest&, Input&, RouteDone<Out>)> reply;
  // Optional: the route's word on a failure of steps 2 to 5 before it is
  // answered (the error answered as it is otherwise).
  std::function<AppError(RouteRequest&, AppError)> failed = nullptr;
};

namespace route_detail {

Reply error_reply(AppError error, logging::RateShare share = logging::RateShare::Open);
Reply envelope_reply(RouteGate gate, boost::json::value data, db::OperationList invalidated);
db::OperationKind task_kind(RouteGate gate);

// The route's credentials and work on the task's connection; the route keeps
// its own value.
using RouteWork = std::function<Result<void>(RouteCall&)>;

// Runs `work` as the gate's database task (compiled once, for every route);
// a write answers its invalidated operations.
net::awaitable<Result<db::OperationList>> run_route_task(std::shared_ptr<AppState> state, RouteGate gate,
                                                         std::shared_ptr<boost::beast::http::fields> headers,
                                                         RouteWork work);

template <class Body>
Result<Body> decode_route_body(RouteRequest& request, RouteBody step) {
  switch (step) {
    case RouteBody::None:
      return Body{};
    case RouteBody::Query:
      return json::decode_input_value<Body>(request.query, json::UnknownQueryNames::Refuse);
    case RouteBody::QueryOthersIgnored:
      return json::decode_input_value<Body>(request.query, json::UnknownQueryNames::Skip);
    case RouteBody::Json:
      break;
  }
  auto raw = read_request_body(std::move(request.http.body()));
  if (!raw) return std::move(raw).error();
  auto decoded = json::decode_request_body<Body>(*raw);
  // The bytes may hold a password: gone once decoded.
  if (!raw->empty()) OPENSSL_cleanse(raw->data(), raw->size());
  return decoded;
}

// The credentials (the ones the request's head showed, when it did) and the
// route's work on the task's connection.
template <class Body, class Input, class Out>
Result<Out> run_route_entry(db::Connection& conn, RouteCall& call, const PlainRoute<Body, Input, Out>& route,
                            Input& input, const HeadCaller* head) {
  const PlainFrame& frame = route.frame;
  if (frame.credentials == RouteCredentials::Terminal) {
    VELMORA_ASSIGN_OR_RETURN(auto terminal, request_terminal(conn, call.headers, head));
    call.origin.terminal = terminal.context;
    call.caller = std::move(terminal);
    return route.work(call, input);
  }
  // The version before any statement, once the task holds its permit.
  if (frame.credentials == RouteCredentials::WorkerSession) VELMORA_TRY(check_client_version(call.app, call.headers));
  return db::run_entry_transaction(conn, task_kind(frame.gate), [&](db::Connection& c) -> Result<Out> {
    if (frame.credentials == RouteCredentials::Own) return route.work(call, input);
    VELMORA_ASSIGN_OR_RETURN(auto session, request_worker_session(call.app, c, call.headers, head));
    call.origin.terminal = session.context;
    call.caller = session;
    return run_in_shop_context(c, session.context, [&](crud::CrudContext& crud) -> Result<Out> {
      call.crud = &crud;
      return route.work(call, input);
    });
  });
}

}  // namespace route_detail

template <class Body, class Input, class Out>
net::awaitable<Reply> run_plain_route(RouteRequest& request, const PlainRoute<Body, Input, Out>& route) {
  std::shared_ptr<AppState> state = request.state;
  const CredentialsHeld held_credentials(request);
  if (!state) {
    co_return route_detail::error_reply(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state"),
                                        held_credentials.share());
  }
  auto error_reply = [&](AppError error) {
    if (route.failed) error = route.failed(request, std::move(error));
    return route_detail::error_reply(std::move(error), held_credentials.share());
  };
  const PlainFrame& frame = route.frame;
  auto body = route_detail::decode_route_body<Body>(request, frame.body);
  if (!body) co_return error_reply(std::move(body).error());
  std::shared_ptr<Input> input;
  if constexpr (std::is_same_v<Body, Input>) {
    if (!route.prepare) input = std::make_shared<Input>(std::move(*body));
  }
  if (!input) {
    auto prepared = co_await route.prepare(request, std::move(*body));
    if (!prepared) co_return error_reply(std::move(prepared).error());
    input = std::make_shared<Input>(std::move(*prepared));
  }

  auto headers = std::make_shared<boost::beast::http::fields>(request.http.base());
  const auto* row = &route;
  auto value = std::make_shared<std::optional<Out>>();
  route_detail::RouteWork work = [input, row, value, head = request.head_caller,
                                  shown = held_credentials.noting(request.credentials_shown)](RouteCall& call) -> Result<void> {
    auto out = route_detail::run_route_entry(call.conn, call, *row, *input, head.get());
    // The caller is set once the frame's credentials hold.
    if (call.caller) shown(caller_context(*call.caller).terminal_id);
    if (!out) return std::move(out).error();
    *value = std::move(*out);
    return {};
  };
  auto invalidated = co_await route_detail::run_route_task(state, frame.gate, std::move(headers), std::move(work));
  if (!invalidated) co_return error_reply(std::move(invalidated).error());
  RouteDone<Out> done{std::move(**value), std::move(*invalidated)};
  if (!route.reply) {
    co_return route_detail::envelope_reply(frame.gate, json::encode(done.value),
                                           std::move(done.invalidated_operations));
  }
  auto replied = co_await route.reply(request, *input, std::move(done));
  if (!replied) co_return error_reply(std::move(replied).error());
  co_return std::move(*replied);
}

}  // namespace velmora::app
