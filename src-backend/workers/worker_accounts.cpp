/*
 * Decides what a signed-in worker may change on worker accounts and carries out creating and
 * updating them. worker_access derives the permitted changes from both roles, and update_worker
 * applies them before looking at the rest of the input. The worker row and the password hash are
 * written by separate calls, so both operations finish their permission and input checks before
 * the first write.
 */
#include "workers/worker_accounts.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "workers/avatar_manifest.hpp"
#include "workers/workers_tables.hpp"

namespace velmora::workers {
namespace {

namespace f = crud::filter;

bool contains(const std::vector<WorkerRole>& roles, WorkerRole role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

AppError not_allowed() { return new_app_error(errc::FORBIDDEN, "the signed-in worker may not make this change"); }
AppError worker_missing() { return new_app_error(errc::NOT_FOUND, "worker does not exist"); }

// The own-password check: the current password must match the stored hash.
Result<void> check_current_password(WorkersContext& ctx, std::int64_t worker_id,
                                    const std::optional<std::string>& current_password) {
  // create_worker stores a hash for each worker it adds, so a missing credentials row is reported
  // as a database failure and not as a wrong password.
  VELMORA_ASSIGN_OR_RETURN(auto credentials, get_worker_credentials_row_by_key(ctx.crud, worker_id));
  if (!credentials) return db_unavailable_with_detail("worker credentials do not exist");
  // A missing current password is checked as empty text. The two tests below differ: the first
  // means the check could not run, the second that it ran and did not match.
  auto matches = verify_worker_password(current_password.value_or(""), credentials->password_hash);
  if (!matches) return password_check_failure(std::move(matches).error());
  if (!*matches) return new_app_error(errc::CURRENT_PASSWORD_INVALID, "current password does not match");
  return {};
}

}  // namespace

// A managed role makes the row editable with all managed roles assignable. Otherwise workers may
// still edit their own row, but the only role they can assign is the one they have. A stored role
// that does not parse counts as not managed.
WorkerAccess worker_access(const SignedInSession& signed_in, const workers_Row& row) {
  const auto& managed = managed_roles(signed_in.role);
  bool own = row.worker_id == signed_in.worker_id;
  auto stored = parse_worker_role(row.role);
  if (stored && contains(managed, *stored)) return WorkerAccess{true, !own, managed};
  if (own) return WorkerAccess{true, false, {signed_in.role}};
  return WorkerAccess{};
}

// Returns the trimmed account and name, which are what create_worker stores. The password is
// checked exactly as given, because trimming it would change what is hashed.
Result<std::pair<std::string, std::string>> validate_new_worker_fields(std::string_view account,
                                                                       std::string_view full_name,
                                                                       std::string_view password) {
  std::string trimmed_account(trim_white_space(account));
  std::string trimmed_name(trim_white_space(full_name));
  if (trimmed_account.empty() || trimmed_name.empty()) {
    return new_app_error(errc::INVALID_INPUT, "account and full_name are required");
  }
  VELMORA_TRY(validate_text_field(trimmed_account, "account", kAccountMaxLength));
  VELMORA_TRY(validate_text_field(trimmed_name, "full_name", kFullNameMaxLength));
  VELMORA_TRY(validate_worker_password(password));
  return std::pair{std::move(trimmed_account), std::move(trimmed_name)};
}

// The role is checked first, and hashing and the avatar check also come before the insert, so a
// refusal at any of these points leaves no row behind.
Result<workers_Row> create_worker(WorkersContext& ctx, const SignedInSession& signed_in, WorkersCreateInput input) {
  if (!contains(managed_roles(signed_in.role), input.role)) {
    return new_app_error(errc::FORBIDDEN, "role is not managed by the signed-in worker");
  }
  VELMORA_ASSIGN_OR_RETURN(auto names, validate_new_worker_fields(input.account, input.full_name, input.password));
  auto hash = hash_worker_password(input.password, ctx.password_cost);
  if (!hash) return password_check_failure(std::move(hash).error());
  VELMORA_ASSIGN_OR_RETURN(auto avatar, validate_avatar_key(input.avatar_key));

  rows::workers_Changes changes;
  changes.account = std::move(names.first);
  changes.full_name = std::move(names.second);
  changes.role = worker_role_name(input.role);
  changes.is_active = input.is_active;
  changes.avatar_key = std::move(avatar);
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_workers_row(ctx.crud, std::move(changes)));
  // Has to follow the insert, which supplies the worker_id the hash is stored under.
  VELMORA_TRY(store_worker_password_hash(ctx.crud, row.worker_id, std::move(*hash)));
  return row;
}

// Fields missing from the input keep their stored values. Access is judged on the stored row, not
// on the role being asked for.
Result<workers_Row> update_worker(WorkersContext& ctx, const SignedInSession& signed_in, WorkersUpdateInput input) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, get_workers_row_by_key(ctx.crud, input.worker_id));
  if (!stored) return worker_missing();
  const WorkerAccess access = worker_access(signed_in, *stored);
  if (!access.is_editable) return not_allowed();
  // Applies even when the role sent equals the stored one.
  if (input.role && !contains(access.assignable_roles, *input.role)) return not_allowed();

  auto stored_role = parse_worker_role(stored->role);
  if (!stored_role) return db_unavailable(std::move(stored_role).error());
  const WorkerRole new_role = input.role.value_or(*stored_role);

  std::optional<std::string> full_name;
  if (input.full_name) {
    full_name = std::string(trim_white_space(*input.full_name));
    if (full_name->empty()) return new_app_error(errc::INVALID_INPUT, "full_name is required");
    VELMORA_TRY(validate_text_field(*full_name, "full_name", kFullNameMaxLength));
  }
  // The outer optional tells whether the avatar is to change at all; the inner one is the new
  // value, which may be null.
  std::optional<std::optional<std::string>> avatar;
  if (input.avatar_key) {
    VELMORA_ASSIGN_OR_RETURN(auto key, validate_avatar_key(*input.avatar_key));
    avatar = std::move(key);
  }

  const bool own = stored->worker_id == signed_in.worker_id;
  const bool new_active = input.is_active.value_or(stored->is_active);
  if (!new_active && own) return new_app_error(errc::INVALID_INPUT, "current worker cannot be disabled");

  // Matters only when an active ADMIN would stop being one, by a new role or by being disabled.
  // Demoting an ADMIN who is already inactive cannot lower the number of active ones.
  if (*stored_role == WorkerRole::Admin && stored->is_active && (new_role != WorkerRole::Admin || !new_active)) {
    // This row is still stored as an active ADMIN, so it has to be left out; otherwise the count
    // could not reach 0. With one active ADMIN the count is 0 and the change is refused.
    auto others = f::all({f::compare(workers_col::worker_id, crud::CompareOp::IsNot, stored->worker_id),
                          f::eq(workers_col::role, "ADMIN"), f::eq(workers_col::is_active, true)});
    VELMORA_ASSIGN_OR_RETURN(auto count, count_workers_rows(ctx.crud, others));
    if (count == 0) {
      return new_app_error(errc::LAST_ACTIVE_ADMIN_REQUIRED, "at least one active ADMIN is required");
    }
  }

  // An empty password is treated like a missing one and leaves the hash alone.
  if (input.password && !input.password->empty()) {
    VELMORA_TRY(validate_worker_password(*input.password));
    bool unchanged = false;
    // Workers changing their own password have to prove the current one; for someone else's
    // account the access check above is enough.
    if (own) {
      VELMORA_TRY(check_current_password(ctx, stored->worker_id, input.current_password));
      // Reached only after the current password matched, so an equal new password is already the
      // stored one and needs no new hash.
      unchanged = input.current_password && *input.current_password == *input.password;
    }
    if (!unchanged) {
      auto hash = hash_worker_password(*input.password, ctx.password_cost);
      if (!hash) return password_check_failure(std::move(hash).error());
      // The first write of the update. The role, name, avatar and last ADMIN checks stand above it
      // so that a refused request does not leave a changed password.
      VELMORA_TRY(replace_worker_password_hash(ctx.crud, stored->worker_id, std::move(*hash)));
    }
  }

  rows::workers_Patch patch;
  patch.full_name = std::move(full_name);
  // The role goes into the patch only when it really changes.
  if (new_role != *stored_role) patch.role = worker_role_name(new_role);
  patch.is_active = input.is_active;
  patch.avatar_key = std::move(avatar);
  VELMORA_ASSIGN_OR_RETURN(auto updated,
                           rows::update_workers_row(ctx.crud, rows::workers_Key{stored->worker_id}, std::move(patch)));
  // The row was found at the start, so an empty result means it has disappeared since.
  if (!updated) return worker_missing();
  return std::move(*updated);
}

}  // namespace velmora::workers
