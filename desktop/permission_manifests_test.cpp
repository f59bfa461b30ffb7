#include "desktop/permission_manifests.hpp"

#include <gtest/gtest.h>

#include "desktop/acl.hpp"

namespace velmora::desktop {
namespace {

TEST(PermissionManifests, SizesOfTheEighteenManifests) {
  const auto& t = permission_manifests();
  ASSERT_EQ(t.size(), 18u);
  struct Case {
    const char* id;
    std::size_t permissions;
    std::size_t defaults;
  } cases[] = {{"core", 0, 9},          {"core:app", 30, 8},      {"core:event", 8, 4},   {"core:image", 10, 5},
               {"core:menu", 44, 22},   {"core:path", 16, 8},     {"core:resources", 2, 1}, {"core:tray", 24, 12},
               {"core:webview", 36, 4}, {"core:window", 156, 28}, {"dialog", 10, 3},    {"global-shortcut", 10, 0},
               {"keyring", 14, 6},      {"opener", 7, 3},         {"os", 16, 7},         {"process", 4, 2},
               {"shell", 10, 1},        {"updater", 8, 4}};
  std::size_t plugin_permissions = 0;
  for (const auto& c : cases) {
    const auto& m = t.at(c.id);
    EXPECT_EQ(m.permissions.size(), c.permissions) << c.id;
    EXPECT_EQ(m.default_set->members.size(), c.defaults) << c.id;
    if (std::string_view(c.id).substr(0, 4) != "core") plugin_permissions += c.permissions;
  }
  EXPECT_EQ(plugin_permissions, 79u);
  const auto& window = t.at("core:window").permissions;
  EXPECT_EQ(window.rbegin()->first, "deny-unminimize");
  EXPECT_LT(std::string("allow-is-maximizable"), std::string("allow-is-maximized"));
  EXPECT_EQ(window.at("deny-set-size").deny, std::vector<std::string>{"set_size"});
  EXPECT_TRUE(window.at("deny-set-size").allow.empty());
}

TEST(PermissionManifests, SetsExpandThroughTheirMembers) {
  auto core = expand_reference("core:default");
  EXPECT_EQ(core.size(), 92u);
  for (const auto* p : core) EXPECT_EQ(p->identifier.rfind("allow-", 0), 0u) << p->identifier;
  EXPECT_EQ(expand_reference("global-shortcut:default").size(), 0u);
  auto opener = resolve_permission_references({"opener:default"});
  EXPECT_EQ(opener, (std::set<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
  EXPECT_EQ(expand_reference("opener:allow-default-urls").front()->scope_allow.size(), 4u);
  EXPECT_EQ(resolve_permission_references({"dialog:allow-ask"}), std::set<std::string>{"plugin:dialog|message"});
  EXPECT_TRUE(resolve_permission_references({"dialog:allow-message", "dialog:deny-confirm"}).empty());
  auto os = resolve_permission_references({"os:default"});
  EXPECT_EQ(os.count("plugin:os|hostname"), 0u);
  EXPECT_EQ(os.size(), 7u);
}

// The allow-list the dispatcher decides with is exactly the capability
// resolved against the manifests.
TEST(PermissionManifests, TheCapabilityResolvesToTheGrantTable) {
  std::set<std::string> grants;
  for (const auto& g : command_grants()) grants.insert(std::string(g.name));
  EXPECT_EQ(resolve_permission_references(main_capability_references()), grants);
  auto with_dropped = main_capability_references();
  for (const char* r : {"keyring:allow-get-password", "keyring:allow-set-password", "keyring:allow-delete-password",
                        "shell:allow-spawn"})
    with_dropped.push_back(r);
  EXPECT_EQ(resolve_permission_references(with_dropped).size(), 71u);
}

}  // namespace
}  // namespace velmora::desktop
