/*
 * Signs a worker in through two database transactions with a password check between them. The
 * request is copied into one shared LoginRequest; the read turns it into a FoundCandidate, which
 * the password check and the closing write both use. Both transactions go through
 * in_terminal_scope, so the terminal's credentials are resolved in each. A failing step ends the
 * request with its error reply, and the steps after it do not run. The throttle is asked before
 * the check, told of a wrong password at once and of a success only after the write is done.
 */
#include "app/pipeline/login_entry.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <functional>

#include "app/state/after_commit.hpp"
#include "app/state/app_state.hpp"
#include "app/fiscal_send/fiscal_send_effect.hpp"
#include "app/pipeline/entry_checks.hpp"
#include "app/pipeline/head_credentials.hpp"
#include "app/pipeline/operation_pipeline.hpp"
#include "base/json_codec.hpp"
#include "base/reply.hpp"
#include "database/db_gates_blocking.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "database/unique_violations.hpp"
#include "shop/shop_context.hpp"
#include "workers/auth_actions.hpp"
#include "workers/sign_in_throttle.hpp"

namespace velmora::app {
namespace {

namespace w = velmora::workers;
using Clock = w::SignInThrottle::Clock;

// Captured by shared_ptr in the database bodies, so headers and body text stay alive while a body
// runs on another thread. The headers are a copy, independent of the route's request.
struct LoginRequest {
  std::shared_ptr<AppState> app;
  boost::beast::http::fields headers;
  std::string body;
  // RouteRequest::credentials_shown.
  CredentialsShown shown;
  // RouteRequest::head_caller: for the read that finds the worker.
  std::shared_ptr<const HeadCaller> head = nullptr;
};

// What the read learned and the later steps need: the terminal and worker form the throttle key,
// the input holds the password to check, and the candidate goes on to finish_sign_in.
struct FoundCandidate {
  AuthenticatedTerminal terminal;
  w::AuthLoginInput input;
  w::SignInCandidate candidate;
};

Reply error_reply(AppError error) { return Reply(app_error_into_response(std::move(error))); }

// One transaction of the login on a connection: the terminal's credentials
// (the ones its head showed, when given), then `step` with the workers
// context in the terminal's scope.
template <class T, class Step>
Result<T> in_terminal_scope(db::Connection& conn, db::OperationKind kind, const LoginRequest& r, Step&& step,
                            const HeadCaller* head = nullptr) {
  // An error from any step inside leaves as this transaction's result. `shown` is called once the
  // credentials hold and before `step` runs, so it hears of the terminal even when the login then
  // fails; a full login calls it twice, once per transaction.
  return db::run_entry_transaction(conn, kind, [&](db::Connection& c) -> Result<T> {
    VELMORA_ASSIGN_OR_RETURN(auto caller, request_terminal(c, r.headers, head));
    if (r.shown) r.shown(caller.context.terminal_id);
    return run_in_shop_context(c, caller.context, [&](crud::CrudContext& crud) -> Result<T> {
      w::WorkersContext ctx{crud, r.app->user_data_path, system_utc_clock(), kWorkerPasswordCost, {}, {}};
      auto out = step(ctx, caller);
      if (!out) return db::map_unique_violation(std::move(out).error());
      return out;
    });
  });
}

// Only this step passes the head's caller to in_terminal_scope. The raw pointer stays valid
// because the body's captured `r` owns the HeadCaller.
net::awaitable<Result<FoundCandidate>> find_candidate(std::shared_ptr<LoginRequest> r) {
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto body = [r](db::Connection& conn) {
    return in_terminal_scope<FoundCandidate>(
        conn, db::OperationKind::Read, *r,
        [&](w::WorkersContext& ctx, const AuthenticatedTerminal& terminal) -> Result<FoundCandidate> {
          // Decoded after the credentials, as the pipeline does.
          VELMORA_ASSIGN_OR_RETURN(auto input, json::decode_request_body<w::AuthLoginInput>(r->body));
          VELMORA_ASSIGN_OR_RETURN(auto candidate, w::find_sign_in_candidate(ctx, input));
          return FoundCandidate{terminal, std::move(input), std::move(candidate)};
        },
        r->head.get());
  };
  co_return co_await db::run_special_read_entry<FoundCandidate>(r->app->database, true, std::move(body));
}

// The password check, one at a time, refused while the throttle holds the
// worker back on this terminal; failures and successes are counted.
net::awaitable<Result<void>> check_password(std::shared_ptr<LoginRequest> r, const FoundCandidate& found) {
  w::SignInThrottle& throttle = *r->app->sign_in_throttle;
  const auto key = w::sign_in_key(found.terminal.context, found.candidate.worker.worker_id);
  // Asked before queueing as well, so a worker already held back gets the refusal without taking a
  // turn at the password check.
  if (auto wait = throttle.refused_for(key, Clock::now()); wait > Clock::duration::zero()) {
    co_return w::sign_in_refused(wait);
  }
  // The permit is built only after a turn was granted; a false result leaves here with nothing to
  // give back.
  bool turn = co_await r->app->password_checks->async_acquire(1, net::use_awaitable);
  if (!turn) co_return db_unavailable("password checks are closed");
  SemaphorePermit held(r->app->password_checks, 1);
  // Failures recorded while this request waited count too.
  if (auto wait = throttle.refused_for(key, Clock::now()); wait > Clock::duration::zero()) {
    co_return w::sign_in_refused(wait);
  }
  // Password and candidate are captured by value, so the work on the blocking pool does not depend
  // on the `found` reference.
  auto check = [password = found.input.password, candidate = found.candidate]() {
    return w::check_sign_in_password(password, candidate);
  };
  auto checked = co_await db::run_blocking<void>(*r->app->database.blocking, std::move(check));
  // Only wrong credentials count as a failure. Any other error, such as one from the blocking
  // pool, is returned without holding the worker back.
  if (!checked && checked.error().code == errc::LOGIN_CREDENTIALS_INVALID) throttle.record_failure(key, Clock::now());
  co_return checked;
}

// Runs in_terminal_scope without a head caller, so request_terminal gets a null head here and
// works from the request's headers on this connection.
net::awaitable<Result<db::WriteDone<w::AuthLoginOutput>>> finish(std::shared_ptr<LoginRequest> r,
                                                                 std::shared_ptr<const FoundCandidate> found) {
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto body = [r, found](db::Connection& conn) -> Result<db::WriteOutput<w::AuthLoginOutput>> {
    db::PublishOrigin origin;
    auto out = in_terminal_scope<w::AuthLoginOutput>(
        conn, db::OperationKind::UnrecordedWrite, *r,
        [&](w::WorkersContext& ctx, const AuthenticatedTerminal& terminal) {
          // The terminal is known only inside the scope, so the origin is filled by the step and
          // read after the transaction has returned.
          origin.terminal = terminal.context;
          return w::finish_sign_in(ctx, terminal, found->candidate);
        });
    if (!out) return std::move(out).error();
    return db::WriteOutput<w::AuthLoginOutput>{std::move(*out), std::move(origin), false};
  };
  co_return co_await db::run_database_write<w::AuthLoginOutput>(r->app->database, std::move(body));
}

}  // namespace

net::awaitable<Reply> run_login_request(RouteRequest& request) {
  if (!request.state) co_return error_reply(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state"));
  auto version = check_client_version(*request.state, request.http.base());
  if (!version) co_return error_reply(std::move(version).error());
  // Moves the body out of the request; after this line only `r` holds the text.
  auto body = read_request_body(std::move(request.http.body()));
  if (!body) co_return error_reply(std::move(body).error());
  auto r = std::make_shared<LoginRequest>(
      LoginRequest{request.state, request.http.base(), std::move(*body), request.credentials_shown});

  r->head = request.head_caller;
  auto found = co_await find_candidate(r);
  if (!found) co_return error_reply(std::move(found).error());
  auto candidate = std::make_shared<const FoundCandidate>(std::move(*found));
  auto checked = co_await check_password(r, *candidate);
  if (!checked) co_return error_reply(std::move(checked).error());
  auto done = co_await finish(r, candidate);
  if (!done) co_return error_reply(std::move(done).error());
  // Reached only after the write succeeded: a correct password whose session could not be started
  // is not counted as a success. The key is built from the same terminal and worker as in
  // check_password, so both address the same throttle entry.
  r->app->sign_in_throttle->record_success(w::sign_in_key(candidate->terminal.context, candidate->candidate.worker.worker_id));
  // A signed-in session requests a fiscal send for its location.
  auto executor = co_await net::this_coro::executor;
  std::vector<AfterCommitEffect> effects;
  effects.push_back(fiscal_send_effect(candidate->terminal.context));
  dispatch_after_commit_effects(r->app, executor, std::move(effects));
  co_return Reply(write_envelope_response(json::encode(done->value), std::move(done->invalidated_operations)));
}

}  // namespace velmora::app
