/*
 * Stores and serves which business pages each worker role sees in navigation. Seeding writes one
 * row for each pair of role and business page; reading and updating rely on those rows and report
 * a missing one as an error. The page registry decides which pages exist, which may be changed and
 * which roles must see them, and the enabled capabilities narrow what can be read or changed.
 */
#include "preferences/navigation_visibility.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "tables/rows/role_navigation_visibility.hpp"
#include "base/text.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/page_registry.hpp"

namespace velmora::preferences {

namespace {

// Turns the registry's plain failure message into an application error, so callers can pass it on
// directly.
Result<const PageRegistry*> registry_or_error() {
  const auto& registry = page_registry();
  if (!registry) return new_app_error(errc::RUNTIME_STATE_INVALID, registry.error());
  return &registry.value();
}

std::string row_text(WorkerRole role, std::string_view page_code) {
  return fmt::format("role={} page_code={}", worker_role_name(role), page_code);
}

AppError missing_row(WorkerRole role, std::string_view page_code) {
  return db_unavailable("missing role_navigation_visibility row for " + row_text(role, page_code));
}

}  // namespace

// Covers pages of disabled capabilities too, so their rows already exist when a capability is
// enabled later.
Result<void> seed_navigation_visibility(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(const auto* pages, registry_or_error());
  for (const auto& entry : *pages) {
    const BusinessPage* page = entry.business();
    if (!page) continue;
    for (WorkerRole role : all_worker_roles) {
      rows::role_navigation_visibility_Changes row{worker_role_name(role), entry.page_code,
                                                   seeded_visibility(*page, role)};
      VELMORA_TRY(rows::insert_role_navigation_visibility_row(ctx, std::move(row)));
    }
  }
  return {};
}

// Any row that contradicts the registry fails the whole read. Entries are grouped by role, with
// pages in the order of the kept list.
Result<NavigationVisibilityPayload> read_navigation_visibility(crud::CrudContext& ctx, const SettingsEmptyInput&) {
  VELMORA_ASSIGN_OR_RETURN(const auto* pages, registry_or_error());
  VELMORA_ASSIGN_OR_RETURN(auto enabled, read_enabled_capabilities(ctx));
  const auto kept = enabled_business_pages(*pages, enabled);
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_role_navigation_visibility_rows(ctx, crud::RowQuery{}));
  std::map<std::pair<std::string, std::string>, bool> stored;
  // Rows for pages outside the kept list are stored here but not looked up, so they neither appear
  // nor cause an error.
  for (auto& row : rows) stored[{std::move(row.role), std::move(row.page_code)}] = row.visible;

  NavigationVisibilityPayload out;
  for (WorkerRole role : all_worker_roles) {
    for (const PageRegistryEntry* entry : kept) {
      const BusinessPage& page = *entry->business();
      auto it = stored.find({worker_role_name(role), entry->page_code});
      if (it == stored.end()) return missing_row(role, entry->page_code);
      const bool visible = it->second;
      const bool required = is_required_visible_role(page, role);
      if (required && !visible)
        return new_app_error(errc::RUNTIME_STATE_INVALID,
                             "required navigation visibility is false for " + row_text(role, entry->page_code));
      // A page that cannot be configured must still hold its registry default. Required roles are
      // left out because the check above has already settled them.
      if (!page.is_navigation_visibility_configurable && !required && visible != default_visibility(page, role))
        return new_app_error(errc::RUNTIME_STATE_INVALID,
                             "fixed navigation visibility does not match registry for " +
                                 row_text(role, entry->page_code));
      out.navigation_visibility.push_back(NavigationVisibilityEntry{role, entry->page_code, visible});
    }
  }
  return out;
}

Result<NavigationVisibilityEntry> update_navigation_visibility(crud::CrudContext& ctx,
                                                               const UpdateNavigationVisibilityBody& body) {
  const std::string code(trim_white_space(body.page_code));
  if (code.empty()) return new_app_error(errc::INVALID_INPUT, "page_code must not be empty");
  VELMORA_ASSIGN_OR_RETURN(const auto* pages, registry_or_error());
  const BusinessPage* page = nullptr;
  for (const auto& entry : *pages) {
    // A code that belongs to a non-business entry leaves page null and is refused as unknown.
    if (entry.page_code == code) page = entry.business();
  }
  if (!page) return new_app_error(errc::INVALID_INPUT, "unknown page_code: " + code);
  if (!page->is_navigation_visibility_configurable)
    return new_app_error(errc::INVALID_INPUT, "page is not navigation visibility configurable: " + code);
  // Only hiding is refused; setting a required role to visible is accepted.
  if (!body.visible && is_required_visible_role(*page, body.role))
    return new_app_error(errc::INVALID_INPUT, "navigation visibility is required for " + row_text(body.role, code));
  // Comes after the registry checks, so a request they refuse does not read the stored
  // capabilities.
  VELMORA_ASSIGN_OR_RETURN(auto enabled, read_enabled_capabilities(ctx));
  VELMORA_TRY(ensure_capability_enabled(enabled, page->capability_key));

  rows::role_navigation_visibility_Key key{worker_role_name(body.role), code};
  rows::role_navigation_visibility_Patch patch{body.visible};
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_role_navigation_visibility_row(ctx, std::move(key), std::move(patch)));
  // No row matched the key. The update does not create one, as rows come from seeding.
  if (!updated) return missing_row(body.role, code);
  return NavigationVisibilityEntry{body.role, code, body.visible};
}

}  // namespace velmora::preferences
