#pragma once

// auth/accounts, auth/login, auth/session, auth/logout.

#include "shop/session_store.hpp"
#include "workers/workers_context.hpp"
#include "workers/workers_records.hpp"

namespace velmora::workers {

inline constexpr std::string_view kLoginCredentialsInvalid = "账号或密码错误";

// Appends a copy of the session to the after-commit list.
void record_signed_in_session(WorkersContext& ctx, const SignedInSession& session);

Result<AuthAccountsOutput> auth_accounts(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                         AuthAccountsInput input);

// Sign-in in three steps, so that the password check (bcrypt) can run
// outside any database gate: find the worker and the hash to check against
// (a read), check the password (no database), then start the session in a
// write that finds the same hash still stored.
struct SignInCandidate {
  workers_Row worker;
  std::string password_hash;
};
// INVALID_INPUT for a blank or unusable account or password;
// LOGIN_CREDENTIALS_INVALID when no worker of the shop has the account.
Result<SignInCandidate> find_sign_in_candidate(WorkersContext& ctx, const AuthLoginInput& input);
// LOGIN_CREDENTIALS_INVALID on a mismatch; UNKNOWN_ERROR for a stored text
// that is not a usable hash.
Result<void> check_sign_in_password(std::string_view password, const SignInCandidate& candidate);
// LOGIN_CREDENTIALS_INVALID when the worker or its hash changed since the
// check; then the inactive, role and terminal checks and the new session.
Result<AuthLoginOutput> finish_sign_in(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                       const SignInCandidate& checked);
// The three steps in one go (one transaction).
Result<AuthLoginOutput> auth_login(WorkersContext& ctx, const AuthenticatedTerminal& terminal, AuthLoginInput input);
Result<AuthSessionOutput> auth_session(WorkersContext& ctx, const SignedInSession& session, AuthSessionInput input);
Result<AuthLogoutOutput> auth_logout(WorkersContext& ctx, const SignedInSession& session, AuthLogoutInput input);

}  // namespace velmora::workers
