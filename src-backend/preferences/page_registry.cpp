/*
 * Holds the page registry as JSON text and turns it into a checked, sorted list of pages. The text
 * is decoded into a map by page code, each entry is run through the page rules, and the first
 * broken rule ends the load with its message. The built-in text is loaded once per process, and
 * its result, good or bad, is shared by the callers. The remaining functions answer questions
 * about a loaded page: its visibility for a role, and whether its capability is enabled.
 */
#include "preferences/page_registry.hpp"

#include <algorithm>
#include <set>

#include "preferences/capability_rules.hpp"
#include "base/text.hpp"

namespace velmora::preferences {

namespace {

// The text starts with the line break after the opening delimiter, which
// builtin_page_registry_text cuts off. page_kind decides which members an entry must have, and the
// reader refuses missing or extra ones. Pages may share a capability_key, as home, tickets,
// gift_cards and orders do, but not an href. The order of the entries here has no effect, since
// the loader sorts by the sort member.
constexpr std::string_view kRegistryDocument = R"json(
{
  "workspace": {
    "page_kind": "shell",
    "href": "/workspace",
    "sort": 1
  },
  "home": {
    "page_kind": "business",
    "capability_key": "orders",
    "href": "/home",
    "sort": 10,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": true,
      "WORKER": true
    }
  },
  "tickets": {
    "page_kind": "business",
    "capability_key": "orders",
    "href": "/tickets",
    "sort": 20,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": true,
      "WORKER": true
    }
  },
  "gift_cards": {
    "page_kind": "business",
    "capability_key": "orders",
    "href": "/gift-cards",
    "sort": 30,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": true,
      "WORKER": true
    }
  },
  "product_management": {
    "page_kind": "business",
    "capability_key": "product_management",
    "href": "/product-management",
    "sort": 34,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": true,
      "WORKER": false
    }
  },
  "orders": {
    "page_kind": "business",
    "capability_key": "orders",
    "href": "/orders",
    "sort": 40,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": true,
      "WORKER": false
    }
  },
  "report": {
    "page_kind": "business",
    "capability_key": "report",
    "href": "/report",
    "sort": 50,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": false,
      "WORKER": false
    }
  },
  "clients": {
    "page_kind": "business",
    "capability_key": "clients",
    "href": "/clients",
    "sort": 60,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": true,
      "WORKER": false
    }
  },
  "workers": {
    "page_kind": "business",
    "capability_key": "workers",
    "href": "/workers",
    "sort": 70,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": true,
    "required_visible_roles": [],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": true,
      "WORKER": false
    }
  },
  "settings": {
    "page_kind": "business",
    "capability_key": "settings",
    "href": "/settings",
    "sort": 80,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": false,
    "required_visible_roles": [
      "ADMIN"
    ],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": false,
      "WORKER": false
    }
  },
  "administration": {
    "page_kind": "business",
    "capability_key": "administration",
    "href": "/administration",
    "sort": 90,
    "is_sidebar_visible": false,
    "is_navigation_visibility_configurable": false,
    "required_visible_roles": [
      "ADMIN"
    ],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": false,
      "WORKER": false
    }
  },
  "page_directory": {
    "page_kind": "business",
    "capability_key": "administration",
    "href": "/pages",
    "sort": 100,
    "is_sidebar_visible": true,
    "is_navigation_visibility_configurable": false,
    "required_visible_roles": [
      "ADMIN"
    ],
    "default_navigation_visibility_by_role": {
      "ADMIN": true,
      "MANAGER": false,
      "WORKER": false
    }
  }
}
)json";

// Plain ranges keep the test to ASCII and independent of the locale, so a byte of a multi-byte
// character is refused.
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Non-empty parts of a-z and 0-9 joined by single separators.
bool is_joined_parts(std::string_view text, char separator) {
  if (text.empty() || text.front() == separator || text.back() == separator) return false;
  char previous = separator;
  for (char c : text) {
    if (c == separator) {
      // Two separators in a row mean an empty part: in "a--b" the second '-' finds the first one
      // in previous. Empty parts at either end were already ruled out above.
      if (previous == separator) return false;
    } else if (!is_lower_alnum(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

// The extra check on the first character is needed because a part may begin with a digit: "1home"
// is refused here, while "home_2" passes.
bool is_snake_case(std::string_view key) {
  return !key.empty() && key.front() >= 'a' && key.front() <= 'z' && is_joined_parts(key, '_');
}

// Splits the path at its slashes and checks the parts one by one. "/a-b/c" gives "a-b" and then
// "c" and passes. "/a/" leaves an empty last part and "/a//b" an empty middle one, so both fail,
// and the size check refuses "/" alone.
bool is_canonical_href(std::string_view href) {
  if (href.size() < 2 || href.front() != '/') return false;
  std::string_view rest = href.substr(1);
  while (true) {
    auto slash = rest.find('/');
    // Without a further slash the count is npos, and substr then takes all that is left, which is
    // the last part.
    if (!is_joined_parts(rest.substr(0, slash), '-')) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

// The order of the checks decides which message a page with several faults gets. hrefs is shared
// by all calls of one load and collects the paths accepted so far.
TextResult<void> check_page(const std::string& code, const PageRegistryEntry& entry, std::set<std::string>& hrefs) {
  if (!is_snake_case(code)) return Failure{"page registry key must be snake_case: " + code};
  const std::string& href = entry.href();
  if (!is_canonical_href(href)) return Failure{"page href must be a canonical absolute path: " + href};
  if (entry.sort() < 1 || entry.sort() > 9007199254740991LL) return Failure{"page sort must be a positive integer: " + code};
  // This runs before the return for shell pages, so a shell page and a business page cannot share
  // a path either.
  if (!hrefs.insert(href).second) return Failure{"page registry contains duplicate href: " + href};
  const BusinessPage* page = entry.business();
  // A shell page has no capability or roles, so it is finished here.
  if (!page) return {};
  // A key with outer blanks is refused, not trimmed, because enabled_business_pages later compares
  // it for exact equality.
  if (page->capability_key.empty() || trim_white_space(page->capability_key) != page->capability_key)
    return Failure{"business page capability_key must be a non-empty canonical value: " + code};
  VELMORA_ASSIGN_OR_RETURN(bool known, is_known_capability(page->capability_key));
  if (!known) return Failure{"page " + code + " references unknown capability: " + page->capability_key};
  std::set<WorkerRole> roles;
  for (WorkerRole role : page->required_visible_roles) {
    if (!roles.insert(role).second) return Failure{"page registry contains duplicate required visible roles: " + code};
  }
  // A required role with a false default would contradict itself. MANAGER required on page "a"
  // with a default of false ends in "a:MANAGER".
  for (WorkerRole role : page->required_visible_roles) {
    if (!default_visibility(*page, role))
      return Failure{"required visible role must default visible: " + code + ":" + worker_role_name(role)};
  }
  return {};
}

}  // namespace

const std::string& PageRegistryEntry::href() const {
  // The written return type matters: with plain deduction the lambda would return a copy, and href
  // would hand out a reference to a temporary. The reference is valid as long as the entry is.
  return std::visit([](const auto& page) -> const std::string& { return page.href; }, config.value);
}

std::int64_t PageRegistryEntry::sort() const {
  return std::visit([](const auto& page) { return page.sort; }, config.value);
}

std::string_view builtin_page_registry_text() { return kRegistryDocument.substr(1); }

TextResult<PageRegistryDocument> read_page_registry_document(std::string_view text) {
  return json::decode_text<PageRegistryDocument>(text);
}

TextResult<PageRegistry> load_page_registry_from(std::string_view text) {
  auto document = read_page_registry_document(text);
  if (!document) return Failure{"invalid page registry: " + document.error()};
  if (document->empty()) return Failure{std::string("page registry must not be empty")};
  PageRegistry pages;
  std::set<std::string> hrefs;
  // The map is walked in key order, so with several broken pages the message is about the
  // alphabetically first code, not the first one in the text.
  for (auto& [code, config] : *document) {
    // The config is moved out of the map, so the check has to read it from pages.back(). The code
    // is copied, as map keys are const, and stays usable for the messages.
    pages.push_back(PageRegistryEntry{code, std::move(config)});
    VELMORA_TRY(check_page(code, pages.back(), hrefs));
  }
  std::sort(pages.begin(), pages.end(), [](const PageRegistryEntry& a, const PageRegistryEntry& b) {
    // std::sort does not keep the order of equal elements, so the code breaks ties. Codes are
    // unique map keys, which makes the order fully determined.
    if (a.sort() != b.sort()) return a.sort() < b.sort();
    return a.page_code < b.page_code;
  });
  return pages;
}

const TextResult<PageRegistry>& page_registry() {
  // Initialisation of a local static runs once even with concurrent first calls. A failure is kept
  // as well, so a later call does not retry, and callers must check the result before using the
  // pages.
  static const TextResult<PageRegistry> slot = load_page_registry_from(builtin_page_registry_text());
  return slot;
}

bool default_visibility(const BusinessPage& page, WorkerRole role) {
  const auto& d = page.default_navigation_visibility_by_role;
  switch (role) {
    case WorkerRole::Admin: return d.ADMIN;
    case WorkerRole::Manager: return d.MANAGER;
    case WorkerRole::Worker: return d.WORKER;
  }
  // Reached just for a value outside the three roles, which then counts as hidden.
  return false;
}

bool is_required_visible_role(const BusinessPage& page, WorkerRole role) {
  const auto& roles = page.required_visible_roles;
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// For a page that passed check_page a required role has a true default, so both sides agree. The
// first one matters for a BusinessPage that did not come through the loader.
bool seeded_visibility(const BusinessPage& page, WorkerRole role) {
  return is_required_visible_role(page, role) || default_visibility(page, role);
}

// The pointers refer to elements of pages, so the registry must outlive the result and stay
// unchanged. The loop runs over the pages, so a repeated or unknown name in enabled adds nothing,
// and an empty list gives an empty result.
std::vector<const PageRegistryEntry*> enabled_business_pages(const PageRegistry& pages,
                                                             std::span<const std::string> enabled) {
  std::vector<const PageRegistryEntry*> out;
  for (const auto& entry : pages) {
    const BusinessPage* page = entry.business();
    if (page && std::find(enabled.begin(), enabled.end(), page->capability_key) != enabled.end()) out.push_back(&entry);
  }
  return out;
}

}  // namespace velmora::preferences
