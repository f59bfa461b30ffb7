#pragma once

// The shell's fixed configuration as one record: who the application is,
// its main window, the updater's settings, the default window icon, the
// permission authority and the bundled pages. Built once at start-up on a
// thread of its own; read-only afterwards.

#include <boost/json/value.hpp>
#include <boost/url/url.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/acl.hpp"
#include "desktop/permission_manifests.hpp"
#include "desktop/web_assets.hpp"

namespace velmora::desktop {

// Window options by their JSON names; sizes in the toolkit's units.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::filesystem::path url;  // an application page, served from the assets
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool maximized = false;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool incognito = false;
};

// A window's opening and least sizes, in the toolkit's units.
struct WindowSize {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The sizes `config` gives a window on a work area of `area_width` ×
// `area_height` (the screen less its panels): each no larger than the area,
// so the window and its page fit it; the configured ones where the system
// names no area (a size of 0).
WindowSize fitted_window_size(const WindowConfig& config, int area_width, int area_height);

struct BuildSettings {
  boost::urls::url dev_url;
  std::filesystem::path frontend_dist;
};

struct SecuritySettings {
  std::vector<std::string> capabilities;  // references by identifier
};

struct AppSettings {
  std::vector<WindowConfig> windows;
  SecuritySettings security;
};

struct BundleSettings {
  std::vector<std::filesystem::path> icons;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  BuildSettings build;
  AppSettings app;
  BundleSettings bundle;
  std::map<std::string, boost::json::value> plugins;

  // The plugin's settings, or none.
  const boost::json::value* plugin(std::string_view name) const;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string to_string() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
// Strict "x.y.z", decimal, no leading zeros; none otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // four bytes a pixel: red, green, blue, alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The permission table together with the command allow-list.
struct PermissionAuthority {
  const std::map<std::string, PermissionManifest>* manifests = nullptr;
  std::span<const CommandGrant> allowed;
  AclDecision decide(std::string_view command, std::string_view window, std::string_view origin) const {
    return decide_call(command, window, origin);
  }
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package_info;
  WindowIcon default_window_icon;
  PermissionAuthority permission_authority;
  WebAssetBundle assets;

  const WindowConfig& main_window() const { return config.app.windows.front(); }
  // The updater's one endpoint list and its key, as configured.
  boost::json::value updater_endpoints() const;
  std::string updater_pubkey() const;
};

ApplicationContext build_application_context(WebAssetBundle assets);

using ContextBuilder = ApplicationContext (*)(WebAssetBundle);
// Runs the builder on a thread with an 8 MiB stack and waits for it. A thread
// that cannot be made aborts; a builder that fails there writes to standard
// error and ends the process with exit code 101.
ApplicationContext build_context_on_startup_thread(WebAssetBundle assets,
                                                   ContextBuilder builder = build_application_context);

inline constexpr std::size_t kContextThreadStack = 8u << 20;

}  // namespace velmora::desktop
