#pragma once

// Role access of actions: the rule an action-table row names and its check.
// ADMIN passes every rule; a page rule lets a MANAGER through when the
// tenant's navigation visibility shows it the page ("settings" for settings
// writes and secrets, "administration" for locations and terminals) and
// never a WORKER; other refusals are FORBIDDEN with the row's text.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "shop/worker_role.hpp"
#include "tables/crud_context.hpp"

namespace velmora {

inline constexpr std::string_view kSettingsPage = "settings";
inline constexpr std::string_view kAdministrationPage = "administration";

enum class RoleRule : std::uint8_t {
  AnyRole = 0,      // nothing beyond the caller check
  Page = 1,         // a role allowed on the page
  AdminOnly = 2,    // ADMIN only
  RoleManager = 3,  // a role that manages other roles: ADMIN or MANAGER
};

struct RoleAccess {
  RoleRule rule = RoleRule::AnyRole;
  std::string_view text;  // the page code for Page, else the refusal message
};

inline constexpr RoleAccess kAnyRole{};
constexpr RoleAccess page_role(std::string_view page_code) { return {RoleRule::Page, page_code}; }
constexpr RoleAccess admin_only(std::string_view refusal) { return {RoleRule::AdminOnly, refusal}; }
constexpr RoleAccess role_manager(std::string_view refusal) { return {RoleRule::RoleManager, refusal}; }

// True when the role may do the work of the page.
Result<bool> role_may_use_page(crud::CrudContext& ctx, WorkerRole role, std::string_view page_code);

// FORBIDDEN "this action needs a role allowed on the {page} page" otherwise.
Result<void> require_page_role(crud::CrudContext& ctx, WorkerRole role, std::string_view page_code);

// The rule for a signed-in role.
Result<void> check_role_access(crud::CrudContext& ctx, WorkerRole role, const RoleAccess& access);

}  // namespace velmora
