#pragma once

// The pages' command allow-list: which plugin commands a page may call, from
// which window, with which scope. The shell's own commands need no grant,
// only a page that the shell serves itself.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::desktop {

inline constexpr std::string_view kLocalOrigin = "velmora://localhost";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kCustomerDisplayWindow = "customer_display";
// Host of the messaging service's click-to-chat links (scope of open_url).
inline constexpr std::string_view kChatLinkHost = "wa.me";

enum class GrantScope { None, DownloadFiles, ChatLinks };

struct CommandGrant {
  std::string_view name;  // "plugin:<group>|<command>"
  GrantScope scope = GrantScope::None;
};

// The 67 grants, ordered by name byte by byte.
std::span<const CommandGrant> command_grants();

enum class AclVerdict { ShellCommand, Granted, Refused };

struct AclDecision {
  AclVerdict verdict = AclVerdict::Refused;
  GrantScope scope = GrantScope::None;
};

// The decision for one call: the full command name, the calling window's
// label and the page's origin.
AclDecision decide_call(std::string_view command, std::string_view window, std::string_view origin);

// "Command <name> not allowed by ACL".
std::string acl_refusal(std::string_view command);

// Scope of plugin:opener|open_path: an .xlsx, .csv, .pdf or .zip file directly
// in the download folder. The path is taken as given (no link is followed).
bool download_scope_admits(std::string_view download_dir, std::string_view path);
// Scope of plugin:opener|open_url: https on the click-to-chat host.
bool chat_link_scope_admits(std::string_view url);

}  // namespace velmora::desktop
