#pragma once

// The permission table behind the allow-list: the umbrella manifest `core`,
// the nine core manifests and the eight plugin manifests, built from their
// command lists by the allow-/deny- naming rule, with references resolved
// through nested sets.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::desktop {

struct ScopeEntry {
  std::string member;  // "url" or "path"
  std::string value;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::vector<ScopeEntry> scope_allow;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // byte order of identifiers
};

// The 18 manifests by identifier.
const std::map<std::string, PermissionManifest>& permission_manifests();

// The full command names ("plugin:<group>|<command>") that the references
// allow, each set expanded through its members.
std::set<std::string> resolve_permission_references(const std::vector<std::string>& references);
// The permissions a reference stands for, in member order.
std::vector<const Permission*> expand_reference(std::string_view reference);

// The capability's references; the credential-store ones and the program
// start are left out (no page reaches either).
const std::vector<std::string>& main_capability_references();

}  // namespace velmora::desktop
