/*
 * Connects the account and worker handlers to the action registry under their action ids.
 * Registration reads the support secret once and shares it with each binding. When an action runs,
 * its binding builds a fresh WorkersContext from the request's context, turns the caller into the
 * record the handler expects, and wraps the handler's result as output.
 */
#include "app/workers_actions.hpp"

#include "app/action_handlers.hpp"
#include "app/app_state.hpp"
#include "shop/recovery.hpp"
#include "workers/auth_actions.hpp"
#include "workers/recovery_actions.hpp"
#include "workers/worker_accounts.hpp"
#include "workers/worker_list.hpp"

namespace velmora::app {
namespace {

namespace w = velmora::workers;

// std::get throws if the caller holds another alternative, so an action bound with this must be
// called by a terminal without a worker session.
velmora::AuthenticatedTerminal terminal_of(const Caller& caller) {
  const auto& t = std::get<AuthenticatedTerminal>(caller);
  return velmora::AuthenticatedTerminal{t.context, t.api_key};
}

// The counterpart for signed-in workers: it throws for a caller that is only a terminal.
velmora::SignedInSession session_of(const Caller& caller) {
  const auto& s = std::get<WorkerSession>(caller);
  return velmora::SignedInSession{s.context.tax_id, s.context.store_type, s.context.location_name,
                                  s.context.terminal_id, s.session_token, s.worker_id, s.role};
}

// Adapts a feature handler taking (context, caller record, input).
template <class In, class Out, class CallerRecord>
void bind_action(std::string_view id, Result<Out> (*handler)(w::WorkersContext&, const CallerRecord&, In),
          CallerRecord (*caller_of)(const Caller&), std::shared_ptr<const std::string> secret) {
  // Captures by copy, since the handler outlives this call; the shared pointer keeps the secret
  // alive with it.
  register_action_handler<In, Out>(id, [=](HandlerContext& hc, In input) -> Result<HandlerOutput<Out>> {
    w::WorkersContext ctx{hc.crud, hc.app.user_data_path, system_utc_clock(), kWorkerPasswordCost, *secret, {}};
    // A handler's error returns from here unchanged, before any output is made.
    VELMORA_ASSIGN_OR_RETURN(auto out, handler(ctx, caller_of(hc.caller), std::move(input)));
    // Signed-in sessions start the fiscal sending once that task exists.
    return HandlerOutput<Out>{std::move(out), {}};
  });
}

}  // namespace

TextResult<void> register_workers_actions() {
  // If the secret can't be read, this returns before anything is bound.
  VELMORA_ASSIGN_OR_RETURN(auto secret_text, recovery::support_secret_from_environment());
  auto secret = std::make_shared<const std::string>(std::move(secret_text));
  bind_action("auth/accounts", &w::auth_accounts, &terminal_of, secret);
  // The route runs app/login_entry (the password checked outside the gates);
  // this binding gives the contract types.
  bind_action("auth/login", &w::auth_login, &terminal_of, secret);
  bind_action("auth/session", &w::auth_session, &session_of, secret);
  bind_action("auth/logout", &w::auth_logout, &session_of, secret);
  bind_action("auth/recovery_challenge", &w::recovery_challenge, &terminal_of, secret);
  bind_action("auth/recovery_verify", &w::recovery_verify, &terminal_of, secret);
  bind_action("auth/recovery_reset_password", &w::recovery_reset_password, &terminal_of, secret);
  bind_action("workers/list", &w::list_workers, &session_of, secret);
  bind_action("workers/create", &w::create_worker, &session_of, secret);
  bind_action("workers/update", &w::update_worker, &session_of, secret);
  return {};
}

}  // namespace velmora::app
