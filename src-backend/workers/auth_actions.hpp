#pragma once

// auth/accounts, auth/login, auth/session, auth/logout.

#include "shop/session_store.hpp"
#include "workers/workers_context.hpp"
#include "workers/workers_records.hpp"

namespace velmora::workers {

inline constexpr std::string_view kLoginCredentialsInvalid = "账号或密码错误";

Result<AuthAccountsOutput> auth_accounts(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                         AuthAccountsInput input);
Result<AuthLoginOutput> auth_login(WorkersContext& ctx, const AuthenticatedTerminal& terminal, AuthLoginInput input);
Result<AuthSessionOutput> auth_session(WorkersContext& ctx, const SignedInSession& session, AuthSessionInput input);
Result<AuthLogoutOutput> auth_logout(WorkersContext& ctx, const SignedInSession& session, AuthLogoutInput input);

}  // namespace velmora::workers
