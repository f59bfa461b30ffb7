#pragma once

// The built-in registry of the web pages: shell pages (outside capabilities
// and roles) and business pages with their capability, sidebar flag,
// configurability, required roles and default visibility per role.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "base/json_map_codec.hpp"
#include "shop/worker_role.hpp"

namespace velmora::preferences {

struct DefaultNavigationVisibilityByRole {
  bool ADMIN = false;
  bool MANAGER = false;
  bool WORKER = false;
};
VELMORA_JSON_RECORD(DefaultNavigationVisibilityByRole, (), (ADMIN, MANAGER, WORKER))

struct BusinessPage {
  std::string href;
  std::string capability_key;
  std::int64_t sort = 0;
  bool is_sidebar_visible = false;
  bool is_navigation_visibility_configurable = false;
  std::vector<WorkerRole> required_visible_roles;
  DefaultNavigationVisibilityByRole default_navigation_visibility_by_role;
};
VELMORA_JSON_RECORD(BusinessPage, (),
                    (href, capability_key, sort, is_sidebar_visible, is_navigation_visibility_configurable,
                     required_visible_roles, default_navigation_visibility_by_role))

struct ShellPage {
  std::string href;
  std::int64_t sort = 0;
};
VELMORA_JSON_RECORD(ShellPage, (), (href, sort))

struct PageRegistryConfig {
  std::variant<BusinessPage, ShellPage> value;
};
VELMORA_JSON_TAGGED(PageRegistryConfig, "page_kind", "business", "shell")

struct PageRegistryEntry {
  std::string page_code;
  PageRegistryConfig config;

  const BusinessPage* business() const { return std::get_if<BusinessPage>(&config.value); }
  const std::string& href() const;
  std::int64_t sort() const;
};

using PageRegistryDocument = std::map<std::string, PageRegistryConfig>;
using PageRegistry = std::vector<PageRegistryEntry>;

std::string_view builtin_page_registry_text();

// The map from page code to config, or the reader's error text.
TextResult<PageRegistryDocument> read_page_registry_document(std::string_view text);

// Checks every page and orders them by (sort, page code); the first broken
// rule's message.
TextResult<PageRegistry> load_page_registry_from(std::string_view text);

// The process-wide registry (or its failure), loaded once from the built-in text.
const TextResult<PageRegistry>& page_registry();

// The default visibility of a role.
bool default_visibility(const BusinessPage& page, WorkerRole role);
bool is_required_visible_role(const BusinessPage& page, WorkerRole role);
// The visibility a new tenant gets: true for required roles, else the default.
bool seeded_visibility(const BusinessPage& page, WorkerRole role);

// Business pages whose capability is enabled, in registry order.
std::vector<const PageRegistryEntry*> enabled_business_pages(const PageRegistry& pages,
                                                             std::span<const std::string> enabled);

}  // namespace velmora::preferences
