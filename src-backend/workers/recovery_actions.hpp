/*
 * Declares the recovery actions, which need an authenticated terminal but no signed-in worker, and
 * which have to be called in the order challenge, verify, reset.
 */
#pragma once

// auth/recovery_challenge, auth/recovery_verify, auth/recovery_reset_password.

#include "shop/session_store.hpp"
#include "workers/workers_context.hpp"
#include "workers/workers_records.hpp"

namespace velmora::workers {

Result<AuthRecoveryChallengeOutput> recovery_challenge(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                                       AuthRecoveryChallengeInput input);
Result<AuthRecoveryVerifyOutput> recovery_verify(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                                 AuthRecoveryVerifyInput input);
// Needs the token from the latest recovery_verify on the same terminal. A successful call uses it
// up; after that a new challenge is required.
Result<AuthRecoveryResetPasswordOutput> recovery_reset_password(WorkersContext& ctx,
                                                                const AuthenticatedTerminal& terminal,
                                                                AuthRecoveryResetPasswordInput input);

}  // namespace velmora::workers
