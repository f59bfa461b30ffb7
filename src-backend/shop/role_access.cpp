/*
 * Decides whether a role may do an action. check_role_access picks the test by the access rule,
 * and page rules pass through require_page_role to role_may_use_page, which alone reads the
 * tenant's visibility table. A refusal comes back as a FORBIDDEN error, a failed read as the error
 * of that read.
 */
#include "shop/role_access.hpp"

#include <fmt/format.h>

#include "tables/rows/role_navigation_visibility.hpp"

namespace velmora {

Result<bool> role_may_use_page(crud::CrudContext& ctx, WorkerRole role, std::string_view page_code) {
  if (role == WorkerRole::Admin) return true;
  if (role == WorkerRole::Worker) return false;
  rows::role_navigation_visibility_Key key{std::string(worker_role_text(role)), std::string(page_code)};
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_role_navigation_visibility_row(ctx, std::move(key)));
  // No row counts as hidden, so a page without an entry stays closed.
  return row.has_value() && row->visible;
}

Result<void> require_page_role(crud::CrudContext& ctx, WorkerRole role, std::string_view page_code) {
  VELMORA_ASSIGN_OR_RETURN(bool allowed, role_may_use_page(ctx, role, page_code));
  if (!allowed) {
    return new_app_error(errc::FORBIDDEN, fmt::format("this action needs a role allowed on the {} page", page_code));
  }
  return {};
}

Result<void> check_role_access(crud::CrudContext& ctx, WorkerRole role, const RoleAccess& access) {
  switch (access.rule) {
    case RoleRule::AnyRole:
      return {};
    case RoleRule::Page:
      return require_page_role(ctx, role, access.text);
    case RoleRule::AdminOnly:
      if (role == WorkerRole::Admin) return {};
      break;
    case RoleRule::RoleManager:
      if (!managed_roles(role).empty()) return {};
      break;
  }
  return new_app_error(errc::FORBIDDEN, std::string(access.text));
}

}  // namespace velmora
