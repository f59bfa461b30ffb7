#pragma once

// Server-side role checks of the settings feature: ADMIN always passes, a
// WORKER never; a MANAGER passes when the tenant's navigation visibility shows
// it the page that holds the work ("settings" for settings writes and secrets,
// "administration" for locations and terminals). Otherwise FORBIDDEN.

#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "shop/worker_role.hpp"

namespace velmora::settings {

inline constexpr std::string_view kSettingsPage = "settings";
inline constexpr std::string_view kAdministrationPage = "administration";

// True when the role may do the work of the page.
Result<bool> role_may_use_page(crud::CrudContext& ctx, WorkerRole role, std::string_view page_code);

// FORBIDDEN "this action needs a role allowed on the {page} page" otherwise.
Result<void> require_page_role(crud::CrudContext& ctx, WorkerRole role, std::string_view page_code);

}  // namespace velmora::settings
