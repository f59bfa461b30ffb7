/*
 * Decides whether a page may run a command, and checks the arguments of the two commands whose
 * grant carries a scope. decide_call() comes first: it sorts shell commands from plugin commands
 * and looks the latter up in a constant table. A granted result can still name a scope, which
 * decide_call() only reports; the path or URL itself is judged by download_scope_admits() or
 * chat_link_scope_admits(). Nothing here keeps mutable state, and whatever matches no rule is
 * refused.
 */
#include "desktop/acl.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>

namespace velmora::desktop {

namespace {

using S = GrantScope;

// Resolved from main-capability: core:app/event/path/window defaults,
// webview zoom, dialog open, global-shortcut register/unregister, the two
// opener commands with their scopes, os, process and updater defaults. No
// credential-store command and no program start: no page reaches either.
constexpr std::array<CommandGrant, 67> kGrants = {{
    {"plugin:app|bundle_type"},
    {"plugin:app|framework_version"},
    {"plugin:app|identifier"},
    {"plugin:app|name"},
    {"plugin:app|register_listener"},
    {"plugin:app|remove_listener"},
    {"plugin:app|supports_multiple_windows"},
    {"plugin:app|version"},
    {"plugin:dialog|open"},
    {"plugin:event|emit"},
    {"plugin:event|emit_to"},
    {"plugin:event|listen"},
    {"plugin:event|unlisten"},
    {"plugin:global-shortcut|register"},
    {"plugin:global-shortcut|unregister"},
    {"plugin:opener|open_path", S::DownloadFiles},
    {"plugin:opener|open_url", S::ChatLinks},
    {"plugin:os|arch"},
    {"plugin:os|exe_extension"},
    {"plugin:os|family"},
    {"plugin:os|locale"},
    {"plugin:os|os_type"},
    {"plugin:os|platform"},
    {"plugin:os|version"},
    {"plugin:path|basename"},
    {"plugin:path|dirname"},
    {"plugin:path|extname"},
    {"plugin:path|is_absolute"},
    {"plugin:path|join"},
    {"plugin:path|normalize"},
    {"plugin:path|resolve"},
    {"plugin:path|resolve_directory"},
    {"plugin:process|exit"},
    {"plugin:process|restart"},
    {"plugin:updater|check"},
    {"plugin:updater|download"},
    {"plugin:updater|download_and_install"},
    {"plugin:updater|install"},
    {"plugin:webview|set_webview_zoom"},
    {"plugin:window|activity_name"},
    {"plugin:window|available_monitors"},
    {"plugin:window|current_monitor"},
    {"plugin:window|cursor_position"},
    {"plugin:window|get_all_windows"},
    {"plugin:window|inner_position"},
    {"plugin:window|inner_size"},
    {"plugin:window|internal_toggle_maximize"},
    {"plugin:window|is_always_on_top"},
    {"plugin:window|is_closable"},
    {"plugin:window|is_decorated"},
    {"plugin:window|is_enabled"},
    {"plugin:window|is_focused"},
    {"plugin:window|is_fullscreen"},
    {"plugin:window|is_maximizable"},
    {"plugin:window|is_maximized"},
    {"plugin:window|is_minimizable"},
    {"plugin:window|is_minimized"},
    {"plugin:window|is_resizable"},
    {"plugin:window|is_visible"},
    {"plugin:window|monitor_from_point"},
    {"plugin:window|outer_position"},
    {"plugin:window|outer_size"},
    {"plugin:window|primary_monitor"},
    {"plugin:window|scale_factor"},
    {"plugin:window|scene_identifier"},
    {"plugin:window|theme"},
    {"plugin:window|title"},
}};

// Both windows share the one table, so a grant added there applies to each of them.
bool is_granted_window(std::string_view window) { return window == kCustomerDisplayWindow || window == kMainWindow; }

}  // namespace

std::span<const CommandGrant> command_grants() { return kGrants; }

// The origin counts for every command, the window only for plugin commands. A shell command's name
// is not looked up here, so any name without the "plugin:" prefix gets ShellCommand from the local
// origin.
AclDecision decide_call(std::string_view command, std::string_view window, std::string_view origin) {
  const bool local = origin == kLocalOrigin;
  if (command.substr(0, 7) != "plugin:") {
    return {local ? AclVerdict::ShellCommand : AclVerdict::Refused, S::None};
  }
  // An empty AclDecision means Refused with no scope, through the defaults of its members.
  if (!local || !is_granted_window(window)) return {};
  // The binary search relies on kGrants being sorted by name byte by byte; an entry out of order
  // could be missed and its command refused. lower_bound returns the first name not less than the
  // command, so the equality test below is still needed.
  auto it = std::lower_bound(kGrants.begin(), kGrants.end(), command,
                             [](const CommandGrant& g, std::string_view n) { return g.name < n; });
  if (it == kGrants.end() || it->name != command) return {};
  return {AclVerdict::Granted, it->scope};
}

std::string acl_refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

// A purely textual check, case-sensitive. With "/d/" as the folder, "/d/a.csv" passes, while
// "/d/sub/a.csv", "/d2/a.csv" and "/d/a.CSV" do not.
bool download_scope_admits(std::string_view download_dir, std::string_view path) {
  std::string dir(download_dir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Ensures at least one character after the separator, and keeps the path[dir.size()] read below
  // in range.
  if (dir.empty() || path.size() <= dir.size() + 1) return false;
  if (path.substr(0, dir.size()) != dir || path[dir.size()] != '/') return false;
  std::string_view name = path.substr(dir.size() + 1);
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
  static constexpr std::string_view kinds[] = {".xlsx", ".csv", ".pdf", ".zip"};
  // The name must be longer than the extension, so a file called just ".csv" is refused.
  for (auto k : kinds)
    if (name.size() > k.size() && name.substr(name.size() - k.size()) == k) return true;
  return false;
}

bool chat_link_scope_admits(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u || u->scheme() != "https" || !u->has_authority()) return false;
  if (u->has_userinfo() || u->has_port()) return false;
  return u->encoded_host() == kChatLinkHost && u->encoded_path().substr(0, 1) == "/";
}

}  // namespace velmora::desktop
