/*
 * Lets a terminal reset a worker's password in three steps: issue a challenge, trade the matching
 * recovery code for a token, then spend the token on a new password. Nothing is kept in memory
 * between the steps; the recovery functions hold the state under user_data_path, tied to the
 * terminal's context, so the steps work only in this order. Each action returns at its first
 * failed check. Only a finished reset both writes to the database and clears the state.
 */
#include "workers/recovery_actions.hpp"

#include "base/json_writer.hpp"
#include "shop/recovery.hpp"
#include "base/text.hpp"
#include "workers/workers_tables.hpp"

namespace velmora::workers {
namespace {

namespace f = crud::filter;

// The three actions have to build the place alike, or a later step would not match the state an
// earlier one stored.
recovery::RecoveryPlace place_of(const WorkersContext& ctx, const AuthenticatedTerminal& terminal) {
  return {ctx.user_data_path, terminal.context};
}

}  // namespace

Result<AuthRecoveryChallengeOutput> recovery_challenge(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                                       AuthRecoveryChallengeInput) {
  VELMORA_ASSIGN_OR_RETURN(auto state, recovery::create_recovery_challenge(place_of(ctx, terminal), ctx.clock));
  return AuthRecoveryChallengeOutput{terminal.context.tax_id, terminal.context.terminal_id,
                                     recovery::format_recovery_code(state.challenge_code), state.expires_at};
}

Result<AuthRecoveryVerifyOutput> recovery_verify(WorkersContext& ctx, const AuthenticatedTerminal& terminal,
                                                 AuthRecoveryVerifyInput input) {
  // The limits apply to the trimmed text, but the input goes on untrimmed because
  // verify_recovery_code normalizes it itself. A code refused here never reaches that call, so it
  // does not count as an attempt; an empty one passes and does count.
  VELMORA_TRY(validate_text_field(trim_white_space(input.challenge_code), "challenge_code", 16));
  VELMORA_TRY(validate_text_field(trim_white_space(input.recovery_code), "recovery_code", 16));
  VELMORA_ASSIGN_OR_RETURN(auto issued,
                           recovery::verify_recovery_code(place_of(ctx, terminal), input.challenge_code,
                                                          input.recovery_code, ctx.support_recovery_secret, ctx.clock));
  return AuthRecoveryVerifyOutput{std::move(issued.recovery_token), std::move(issued.expires_at)};
}

Result<AuthRecoveryResetPasswordOutput> recovery_reset_password(WorkersContext& ctx,
                                                                const AuthenticatedTerminal& terminal,
                                                                AuthRecoveryResetPasswordInput input) {
  std::string account(trim_white_space(input.account));
  if (account.empty()) return new_app_error(errc::INVALID_INPUT, "account 不能为空");
  VELMORA_TRY(validate_text_field(account, "account", 64));
  // The input checks stand before the token check because that check can delete the state, for
  // instance when the token has expired. A typing error therefore does not cost the user the
  // recovery.
  if (input.password != input.password_confirm) return new_app_error(errc::INVALID_INPUT, "两次输入的密码不一致");
  VELMORA_TRY(validate_worker_password(input.password));
  std::string token(trim_white_space(input.recovery_token));
  VELMORA_TRY(validate_text_field(token, "recovery_token", 120));
  auto place = place_of(ctx, terminal);
  // Checked before the account lookup, so only the holder of a valid token learns whether an
  // account exists.
  VELMORA_TRY(recovery::check_recovery_token(place, token, ctx.clock));

  VELMORA_ASSIGN_OR_RETURN(auto found, query_workers_rows(ctx.crud, f::eq(workers_col::account, boost::json::value(account)), {},
                                                          RowPage{1, 0}));
  if (found.empty()) return new_app_error(errc::INVALID_INPUT, "账号不存在");
  const workers_Row& worker = found.front();
  auto hash = hash_worker_password(input.password, ctx.password_cost);
  if (!hash) return password_check_failure(std::move(hash).error());
  VELMORA_TRY(replace_worker_password_hash(ctx.crud, worker.worker_id, std::move(*hash)));

  boost::json::object payload;
  payload["account"] = worker.account;
  payload["purpose"] = std::string(recovery::kPurpose);
  // worker_id stays unset, since no worker is signed in during a recovery; the reset worker is the
  // target.
  rows::operation_logs_Changes log;
  log.location_name = terminal.context.location_name;
  log.terminal_id = std::optional<std::string>(terminal.context.terminal_id);
  log.action = "recovery_reset_password";
  log.target_type = "worker";
  log.target_id = std::optional<std::string>(std::to_string(worker.worker_id));
  log.message = std::optional<std::string>("password reset from support recovery");
  log.payload_json = std::optional<std::string>(json::write_ordered(payload));
  VELMORA_TRY(rows::insert_operation_logs_row(ctx.crud, std::move(log)));

  // Clearing comes last: a failure further up leaves the token usable for another try, while
  // success makes it single-use.
  VELMORA_TRY(recovery::clear_recovery_state(ctx.user_data_path));
  return AuthRecoveryResetPasswordOutput{"密码已重置"};
}

}  // namespace velmora::workers
