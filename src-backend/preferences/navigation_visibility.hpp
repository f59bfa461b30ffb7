#pragma once

// Which business pages each worker role sees: the rows of
// role_navigation_visibility checked against the page registry, their
// seeding for a new tenant and the ADMIN's update of one page for one role.

#include <string>
#include <vector>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "shop/worker_role.hpp"
#include "preferences/capabilities.hpp"

namespace velmora::preferences {

struct NavigationVisibilityEntry {
  WorkerRole role = WorkerRole::Worker;
  std::string page_code;
  bool visible = false;
};
VELMORA_JSON_RECORD(NavigationVisibilityEntry, (), (role, page_code, visible))

struct NavigationVisibilityPayload {
  std::vector<NavigationVisibilityEntry> navigation_visibility;
};
VELMORA_JSON_RECORD(NavigationVisibilityPayload, (), (navigation_visibility))

struct UpdateNavigationVisibilityBody {
  WorkerRole role = WorkerRole::Worker;
  std::string page_code;
  bool visible = false;
};
VELMORA_JSON_RECORD(UpdateNavigationVisibilityBody, (), (role, page_code, visible))

// The page code is typed by the web pages' own copy of the registry.
inline constexpr std::string_view kPageCodeTsType = R"(keyof typeof import("@/core/navigation/page-registry.json"))";
inline json::RecordMeta velmora_json_record_meta(const NavigationVisibilityEntry*) {
  static constexpr json::MemberMeta m[] = {{.member = "page_code", .ts_type = kPageCodeTsType}};
  return {.members = m};
}
inline json::RecordMeta velmora_json_record_meta(const UpdateNavigationVisibilityBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "page_code", .ts_type = kPageCodeTsType}};
  return {.members = m};
}

// One row per business page and role (registry order, roles ADMIN, MANAGER, WORKER).
Result<void> seed_navigation_visibility(crud::CrudContext& ctx);

// settings/navigation_read: per role, the enabled business pages with their stored visibility.
Result<NavigationVisibilityPayload> read_navigation_visibility(crud::CrudContext& ctx, const SettingsEmptyInput& input);

// settings/navigation_update (ADMIN only, by the action table): answers the
// stored entry.
Result<NavigationVisibilityEntry> update_navigation_visibility(crud::CrudContext& ctx,
                                                               const UpdateNavigationVisibilityBody& body);

}  // namespace velmora::preferences

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::preferences::NavigationVisibilityEntry)
VELMORA_JSON_COMPILED(velmora::preferences::NavigationVisibilityPayload)
VELMORA_JSON_COMPILED(velmora::preferences::UpdateNavigationVisibilityBody)
