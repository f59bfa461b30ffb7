/*
 * Defines the data that the sign-in, recovery, account and list actions take and return, each
 * struct followed by a macro call listing its base records and members for the JSON codec. A new
 * member therefore goes into both the struct and its macro list. The velmora_json_record_meta
 * overloads add notes and optional marks for the client contract. Records that extend workers_Row
 * carry the stored row plus values worked out for the request. The list at the end of the header
 * names the records whose codecs are compiled once.
 */
#pragma once

// Request and reply records of the auth/* and workers/* actions, described
// once for decoding, encoding and the client contract.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/rows/workers.hpp"
#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "shop/worker_role.hpp"

namespace velmora::rows {
// workers_Row travels as it is stored: the ten columns in table order.
[[maybe_unused]] inline json::RecordInfo velmora_json_record_info(const workers_Row*) {
  // The unnamed pointer parameter only selects the overload by type, so no row is needed to ask
  // for its description.
  return {"workers_Row", "workers_Row"};
}
}  // namespace velmora::rows

namespace velmora::workers {

using rows::workers_Row;

// ---- sign-in -----------------------------------------------------------

struct AuthAccountsInput {};
// After the names come two lists, base records first and own members second; both are empty
// because the action takes no fields. The input records share the name "Input", so the second name
// tells them apart.
VELMORA_JSON_RECORD_NAMED(AuthAccountsInput, "Input", "AuthAccountsInput", (), ())
struct AuthSessionInput {};
VELMORA_JSON_RECORD_NAMED(AuthSessionInput, "Input", "AuthSessionInput", (), ())
struct AuthLogoutInput {};
VELMORA_JSON_RECORD_NAMED(AuthLogoutInput, "Input", "AuthLogoutInput", (), ())

struct AuthLoginInput {
  std::string account;
  std::string password;
};
VELMORA_JSON_RECORD_NAMED(AuthLoginInput, "Input", "AuthLoginInput", (), (account, password))

struct AuthAccount {
  std::string account;
  std::string full_name;
  // Plain text, as in the stored row, so it can also carry a value that matches no WorkerRole.
  std::string role;
};
VELMORA_JSON_RECORD(AuthAccount, (), (account, full_name, role))

struct AuthAccountsOutput {
  std::string shop_name;
  std::vector<AuthAccount> items;
};
VELMORA_JSON_RECORD(AuthAccountsOutput, (), (shop_name, items))

// The worker row's members and the session token in one object.
struct AuthLoginOutput : workers_Row {
  std::string session_token;
};
VELMORA_JSON_RECORD(AuthLoginOutput, (workers_Row), (session_token))
struct AuthSessionOutput : workers_Row {
  std::string session_token;
};
// Same members as AuthLoginOutput, but a type of its own and so a record of its own in the
// contract.
VELMORA_JSON_RECORD(AuthSessionOutput, (workers_Row), (session_token))

struct AuthLogoutOutput {
  std::string message;
};
VELMORA_JSON_RECORD(AuthLogoutOutput, (), (message))

// ---- support recovery --------------------------------------------------

struct AuthRecoveryChallengeInput {};
// The recovery records form a chain: the challenge_code returned here goes into the verify input
// with a recovery_code, and the recovery_token from that reply goes into the password reset.
VELMORA_JSON_RECORD_NAMED(AuthRecoveryChallengeInput, "Input", "AuthRecoveryChallengeInput", (), ())

struct AuthRecoveryChallengeOutput {
  std::string tax_id;
  std::string terminal_id;
  std::string challenge_code;
  std::string expires_at;
};
VELMORA_JSON_RECORD(AuthRecoveryChallengeOutput, (), (tax_id, terminal_id, challenge_code, expires_at))

struct AuthRecoveryVerifyInput {
  std::string challenge_code;
  std::string recovery_code;
};
VELMORA_JSON_RECORD_NAMED(AuthRecoveryVerifyInput, "Input", "AuthRecoveryVerifyInput", (),
                          (challenge_code, recovery_code))

struct AuthRecoveryVerifyOutput {
  std::string recovery_token;
  std::string expires_at;
};
VELMORA_JSON_RECORD(AuthRecoveryVerifyOutput, (), (recovery_token, expires_at))

struct AuthRecoveryResetPasswordInput {
  std::string account;
  std::string password;
  std::string password_confirm;
  std::string recovery_token;
};
VELMORA_JSON_RECORD_NAMED(AuthRecoveryResetPasswordInput, "Input", "AuthRecoveryResetPasswordInput", (),
                          (account, password, password_confirm, recovery_token))

struct AuthRecoveryResetPasswordOutput {
  std::string message;
};
VELMORA_JSON_RECORD(AuthRecoveryResetPasswordOutput, (), (message))

// ---- worker accounts ---------------------------------------------------

struct WorkerAccess {
  // The defaults grant nothing, so a WorkerAccess left untouched equals the refused result {false,
  // false, {}}.
  bool is_editable = false;
  // False on one's own account even for an ADMIN, so nobody resets their own password without the
  // current one or disables themselves.
  bool is_manageable = false;
  std::vector<WorkerRole> assignable_roles;
  // Compares assignable_roles in order, so the same roles in another order are not equal.
  friend bool operator==(const WorkerAccess&, const WorkerAccess&) = default;
};
VELMORA_JSON_RECORD(WorkerAccess, (), (is_editable, is_manageable, assignable_roles))
inline json::RecordMeta velmora_json_record_meta(const WorkerAccess*) {
  // Static storage keeps the array alive after the return, so whatever the result holds that
  // points into it stays valid.
  static constexpr json::MemberMeta m[] = {
      {.member = "is_editable",
       .doc = "Full name, avatar and role (within `assignable_roles`); on one's own account also the password, "
              "with the current one."},
      {.member = "is_manageable",
       .doc = "Reset the password without the current one, activate or deactivate: another account in a managed "
              "role."},
      {.member = "assignable_roles",
       .doc = "Roles a save may set: the managed roles on a managed account, one's own role on one's own account "
              "otherwise, none."}};
  return {.members = m};
}

struct WorkersCreateInput {
  std::string account;
  std::string password;
  std::string full_name;
  // Empty means no avatar; a key that is not accepted is refused with "invalid avatar_key".
  std::optional<std::string> avatar_key;
  // The default is the role with the fewest rights, so an input built without a role does not
  // grant more.
  WorkerRole role = WorkerRole::Worker;
  bool is_active = true;
};
VELMORA_JSON_RECORD_NAMED(WorkersCreateInput, "Input", "WorkersCreateInput", (),
                          (account, password, full_name, avatar_key, role, is_active))
inline json::RecordMeta velmora_json_record_meta(const WorkersCreateInput*) {
  // Only avatar_key is marked optional for the client; role and is_active have defaults in the
  // struct but carry no such mark.
  static constexpr json::MemberMeta m[] = {{.member = "avatar_key", .ts_optional = true}};
  return {.members = m};
}

struct WorkersUpdateInput {
  // Names the row to change. In the members below, an empty optional leaves the stored value as it
  // is.
  std::int64_t worker_id = 0;
  // Trimmed before use; a value that is blank after trimming is refused, not taken as no change.
  std::optional<std::string> full_name;
  std::optional<std::optional<std::string>> avatar_key;  // absent, null (remove) or a key
  // Must be one of the row's assignable_roles, and may not take the ADMIN role from the last
  // active ADMIN.
  std::optional<WorkerRole> role;
  // False is refused on the signed-in worker's own account.
  std::optional<bool> is_active;
  // An empty string counts as no change, so a form may send its blank password field. Otherwise at
  // least four digits are needed.
  std::optional<std::string> password;
  std::optional<std::string> current_password;
};
VELMORA_JSON_RECORD_NAMED(WorkersUpdateInput, "Input", "WorkersUpdateInput", (),
                          (worker_id, full_name, avatar_key, role, is_active, password, current_password))
inline json::RecordMeta velmora_json_record_meta(const WorkersUpdateInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "full_name", .ts_optional = true},
      {.member = "role", .ts_optional = true},
      {.member = "is_active", .ts_optional = true},
      {.member = "password", .ts_optional = true},
      {.member = "current_password",
       .ts_optional = true,
       .doc = "Required to change one's own password; another account's password is reset without it."}};
  return {.members = m};
}

// ---- worker list -------------------------------------------------------

enum class WorkerStatus { Active, Inactive };
// The list filter turns Active into is_active = true and Inactive into is_active = false.
VELMORA_JSON_ENUM(WorkerStatus, (Active, "active"), (Inactive, "inactive"))

enum class WorkerSortBy { WorkerId, Account, FullName, Role, IsActive, CreatedAt, UpdatedAt };
// A new value needs its wire name here and a case in sort_column, where an unhandled value would
// sort by worker_id.
VELMORA_JSON_ENUM(WorkerSortBy, (WorkerId, "worker_id"), (Account, "account"), (FullName, "full_name"),
                  (Role, "role"), (IsActive, "is_active"), (CreatedAt, "created_at"), (UpdatedAt, "updated_at"))

struct WorkersListInput {
  // False has the same effect as leaving it out: inactive accounts are listed too. It does not ask
  // for inactive ones; status does.
  std::optional<bool> active_only;
  std::optional<WorkerRole> role;
  // Counted from 1; zero is refused and a missing value gives the first page.
  std::optional<std::int64_t> page;
  // From 1 to 500, with 20 when missing.
  std::optional<std::int64_t> page_size;
  // Trimmed, then searched for anywhere in account or full_name; longer than 120 characters after
  // trimming is refused.
  std::optional<std::string> keyword;
  std::optional<WorkerStatus> status;
  std::optional<WorkerSortBy> sort_by;
  // Ascending when missing.
  std::optional<SortOrder> sort_order;
};
VELMORA_JSON_RECORD_NAMED(WorkersListInput, "Input", "WorkersListInput", (),
                          (active_only, role, page, page_size, keyword, status, sort_by, sort_order))
inline json::RecordMeta velmora_json_record_meta(const WorkersListInput*) { return {.ts_all_optional = true}; }

// Counts over the whole shop, whatever filter the request has. active_count cuts across the roles:
// one ADMIN, one MANAGER and two WORKERs with one of them off give 1, 1, 2, 3 and 4.
struct WorkersListSummary {
  std::int64_t admin_count = 0;
  std::int64_t manager_count = 0;
  std::int64_t worker_count = 0;
  std::int64_t active_count = 0;
  // Counted by its own query and not summed, so a row whose role text is none of the three is
  // included here and in no role count.
  std::int64_t total_count = 0;
  friend bool operator==(const WorkersListSummary&, const WorkersListSummary&) = default;
};
VELMORA_JSON_RECORD(WorkersListSummary, (), (admin_count, manager_count, worker_count, active_count, total_count))

struct WorkersListItem : workers_Row {
  // Worked out for the signed-in worker at each request and not stored, so the same row can carry
  // different rights for two viewers.
  WorkerAccess access;
};
VELMORA_JSON_RECORD(WorkersListItem, (workers_Row), (access))

struct WorkersListOutput {
  std::vector<WorkersListItem> items;
  // Its total follows the request's filter, unlike the counts in summary.
  PaginationPayload pagination;
  WorkersListSummary summary;
  // Depends on the signed-in worker's role alone and not on the rows listed.
  std::vector<WorkerRole> creatable_roles;
};
VELMORA_JSON_RECORD(WorkersListOutput, (), (items, pagination, summary, creatable_roles))
inline json::RecordMeta velmora_json_record_meta(const WorkersListOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "creatable_roles", .doc = "Roles the signed-in worker may create; empty: it creates no account."}};
  return {.members = m};
}

}  // namespace velmora::workers

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::rows::workers_Row)
VELMORA_JSON_COMPILED(velmora::workers::AuthAccountsInput)
VELMORA_JSON_COMPILED(velmora::workers::AuthAccountsOutput)
VELMORA_JSON_COMPILED(velmora::workers::AuthLoginInput)
VELMORA_JSON_COMPILED(velmora::workers::AuthLoginOutput)
VELMORA_JSON_COMPILED(velmora::workers::AuthLogoutInput)
VELMORA_JSON_COMPILED(velmora::workers::AuthLogoutOutput)
VELMORA_JSON_COMPILED(velmora::workers::AuthRecoveryChallengeInput)
VELMORA_JSON_COMPILED(velmora::workers::AuthRecoveryChallengeOutput)
VELMORA_JSON_COMPILED(velmora::workers::AuthRecoveryResetPasswordInput)
VELMORA_JSON_COMPILED(velmora::workers::AuthRecoveryResetPasswordOutput)
VELMORA_JSON_COMPILED(velmora::workers::AuthRecoveryVerifyInput)
VELMORA_JSON_COMPILED(velmora::workers::AuthRecoveryVerifyOutput)
VELMORA_JSON_COMPILED(velmora::workers::AuthSessionInput)
VELMORA_JSON_COMPILED(velmora::workers::AuthSessionOutput)
VELMORA_JSON_COMPILED(velmora::workers::WorkersCreateInput)
VELMORA_JSON_COMPILED(velmora::workers::WorkersListInput)
VELMORA_JSON_COMPILED(velmora::workers::WorkersListOutput)
VELMORA_JSON_COMPILED(velmora::workers::WorkersUpdateInput)
