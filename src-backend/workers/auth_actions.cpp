/*
 * Answers the account list, sign-in, session and sign-out of a terminal. Sign-in hands a
 * SignInCandidate from the lookup to the password check and on to the final step, which reads the
 * worker and the hash again by key before it trusts the earlier check. Sign-in and the session
 * answer both append to ctx.signed_in_sessions, and do so only after their last step that can
 * fail, so a refused call leaves no entry there.
 */
#include "workers/auth_actions.hpp"

#include "base/text.hpp"
#include "shop/settings_kv.hpp"
#include "workers/workers_tables.hpp"

namespace velmora::workers {

namespace f = crud::filter;

void record_signed_in_session(WorkersContext& ctx, const SignedInSession& session) {
  ctx.signed_in_sessions.push_back(session);
}

Result<AuthAccountsOutput> auth_accounts(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                         AuthAccountsInput) {
  RowPage every{crud::all_rows_limit, 0};
  VELMORA_ASSIGN_OR_RETURN(auto active, query_workers_rows(ctx.crud, f::eq(workers_col::is_active, true), {}, every));
  // A shop without this setting fails the whole action, even though the workers were already read.
  VELMORA_ASSIGN_OR_RETURN(auto shop_name,
                           require_store_setting(ctx.crud, terminal.context.location_name, "shop_name"));
  return AuthAccountsOutput{std::move(shop_name), collect_auth_accounts(std::move(active))};
}

// Only the account is trimmed, the password is taken as typed: "  ana " finds ana, but " 1234"
// will not match "1234". The worker's is_active is not looked at here; finish_sign_in does that
// once the password has passed.
Result<SignInCandidate> find_sign_in_candidate(WorkersContext& ctx, const AuthLoginInput& input) {
  std::string account(trim_white_space(input.account));
  // Runs after trimming, so an account of spaces counts as empty. A password of spaces passes here
  // and fails later against the hash.
  if (account.empty() || input.password.empty()) {
    return new_app_error(errc::INVALID_INPUT, "账号和密码不能为空");
  }
  // The limit applies to the trimmed text, so outer spaces do not count towards the 64.
  VELMORA_TRY(validate_text_field(account, "account", 64));

  VELMORA_ASSIGN_OR_RETURN(auto found, query_workers_rows(ctx.crud, f::eq(workers_col::account, boost::json::value(account)), {},
                                                          RowPage{1, 0}));
  // Same code and message as a wrong password, so the reply does not tell an unknown account from
  // a mismatch.
  if (found.empty()) return new_app_error(errc::LOGIN_CREDENTIALS_INVALID, std::string(kLoginCredentialsInvalid));
  workers_Row worker = std::move(found.front());
  // Asks for a list of one worker; the row is moved into the candidate only after this read.
  VELMORA_ASSIGN_OR_RETURN(auto credentials, query_worker_credentials_rows_for_workers(ctx.crud, {worker}));
  // A worker without a credentials row is incomplete stored data, not a wrong password, hence the
  // database error.
  if (credentials.empty()) return db_unavailable_with_detail("worker credentials do not exist");
  return SignInCandidate{std::move(worker), std::move(credentials.front().password_hash)};
}

// Needs no context, which is what lets it run apart from the reads and writes around it. The outer
// result fails when the hash cannot be checked at all; the inner bool is the answer of the
// comparison.
Result<void> check_sign_in_password(std::string_view password, const SignInCandidate& candidate) {
  auto matches = verify_worker_password(password, candidate.password_hash);
  if (!matches) return password_check_failure(std::move(matches).error());
  if (!*matches) return new_app_error(errc::LOGIN_CREDENTIALS_INVALID, std::string(kLoginCredentialsInvalid));
  return {};
}

Result<AuthLoginOutput> finish_sign_in(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                       const SignInCandidate& checked) {
  VELMORA_ASSIGN_OR_RETURN(auto worker, get_workers_row_by_key(ctx.crud, checked.worker.worker_id));
  VELMORA_ASSIGN_OR_RETURN(auto credentials, get_worker_credentials_row_by_key(ctx.crud, checked.worker.worker_id));
  // The password was checked against this hash: a change since then (or a
  // worker gone) makes the check void.
  if (!worker || !credentials || credentials->password_hash != checked.password_hash ||
      worker->account != checked.worker.account) {
    return new_app_error(errc::LOGIN_CREDENTIALS_INVALID, std::string(kLoginCredentialsInvalid));
  }

  // Judged on the row just read, so a worker deactivated after the password check is still
  // refused. It comes after the hash comparison, so a caller with a wrong password gets the
  // credentials error and never this one.
  if (!worker->is_active) return new_app_error(errc::WORKER_INACTIVE, "账号已被停用");
  // The stored text must be an exact role name: "admin" in lower case fails where "ADMIN" passes.
  // The parser's text becomes the detail of the error.
  auto role = parse_worker_role(worker->role);
  if (!role) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(role).error());

  // The row only has to exist; none of its fields are used.
  VELMORA_ASSIGN_OR_RETURN(auto terminal_row,
                           get_terminals_row_by_key_for_workers(ctx.crud, terminal.context.location_name,
                                                                terminal.context.terminal_id));
  if (!terminal_row) return db_unavailable_with_detail("terminal does not exist");

  // Starting a session replaces the one the terminal had, so every check stands before it: a
  // refused sign-in leaves the earlier session working.
  VELMORA_ASSIGN_OR_RETURN(auto session,
                           start_worker_session(ctx.user_data_path, terminal, worker->worker_id, *role, ctx.clock));
  // Must come before the token is moved out of the session below, or the recorded copy would lose
  // it.
  record_signed_in_session(ctx, session);
  AuthLoginOutput out;
  // The output extends the worker row, so this assignment fills the inherited part and the token
  // is set on its own.
  static_cast<workers_Row&>(out) = std::move(*worker);
  out.session_token = std::move(session.session_token);
  return out;
}

// The first failing step ends the call with its own error, and no session is started.
Result<AuthLoginOutput> auth_login(WorkersContext& ctx, const AuthenticatedTerminal& terminal, AuthLoginInput input) {
  VELMORA_ASSIGN_OR_RETURN(auto candidate, find_sign_in_candidate(ctx, input));
  VELMORA_TRY(check_sign_in_password(input.password, candidate));
  return finish_sign_in(ctx, terminal, candidate);
}

// The worker fields of the reply come from the row as it is now, while the token and the recorded
// session are those the caller came with.
Result<AuthSessionOutput> auth_session(WorkersContext& ctx, const SignedInSession& session, AuthSessionInput) {
  VELMORA_ASSIGN_OR_RETURN(auto worker, get_workers_row_by_key(ctx.crud, session.worker_id));
  if (!worker) return db_unavailable_with_detail("worker does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto terminal_row,
                           get_terminals_row_by_key_for_workers(ctx.crud, session.context.location_name, session.context.terminal_id));
  if (!terminal_row) return db_unavailable_with_detail("terminal does not exist");
  record_signed_in_session(ctx, session);
  AuthSessionOutput out;
  static_cast<workers_Row&>(out) = std::move(*worker);
  out.session_token = session.session_token;
  return out;
}

// Ends the session by its terminal context, not by its token: whichever session that terminal
// holds now is closed. Doing it again with none left also succeeds.
Result<AuthLogoutOutput> auth_logout(WorkersContext& ctx, const SignedInSession& session, AuthLogoutInput) {
  VELMORA_TRY(end_worker_session(ctx.user_data_path, session.context));
  return AuthLogoutOutput{"登出成功"};
}

}  // namespace velmora::workers
