/*
 * Reads the recovery secret once, then ties the auth and worker action names to their handlers.
 * Each call gets a WorkersContext with the clock, the password cost and that secret, and the
 * sessions a handler records there become fiscal sends after commit. The secret is read first, so
 * an invalid one returns its error before anything has been registered.
 */
#include "app/bindings/workers_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/state/app_state_reads.hpp"
#include "app/fiscal_send/fiscal_send_effect.hpp"
#include "shop/recovery.hpp"
#include "workers/auth_actions.hpp"
#include "workers/recovery_actions.hpp"
#include "workers/worker_accounts.hpp"
#include "workers/worker_list.hpp"
#include "workers/workers_unique_violations.hpp"

namespace velmora::app {

namespace w = velmora::workers;

TextResult<void> register_workers_actions() {
  VELMORA_ASSIGN_OR_RETURN(auto secret_text, recovery::support_secret_from_environment());
  // Shared ownership keeps the text alive for the context lambda, which outlives this function,
  // and copies of the lambda share one string.
  auto secret = std::make_shared<const std::string>(std::move(secret_text));
  // A signed-in session requests a fiscal send for its location.
  ActionBinder<w::WorkersContext> bind(
      [secret](HandlerContext& hc) {
        return w::WorkersContext{hc.crud, user_data_path(hc.app), system_utc_clock(), kWorkerPasswordCost, *secret, {}};
      },
      [](w::WorkersContext& ctx) {
        std::vector<AfterCommitEffect> effects;
        // One effect for each recorded session, built from that session's own context; actions
        // that sign nobody in add none.
        for (const auto& session : ctx.signed_in_sessions) effects.push_back(fiscal_send_effect(session.context));
        return effects;
      });
  bind("auth/accounts", &w::auth_accounts);
  // The route runs app/pipeline/login_entry (the password checked outside the gates);
  // this binding gives the contract types.
  bind("auth/login", &w::auth_login);
  bind("auth/session", &w::auth_session);
  bind("auth/logout", &w::auth_logout);
  bind("auth/recovery_challenge", &w::recovery_challenge);
  bind("auth/recovery_verify", &w::recovery_verify);
  bind("auth/recovery_reset_password", &w::recovery_reset_password);
  bind("workers/list", &w::list_workers);
  bind("workers/create", &w::create_worker);
  bind("workers/update", &w::update_worker);
  db::register_unique_violations(w::kWorkersUniqueViolations);
  return {};
}

}  // namespace velmora::app
