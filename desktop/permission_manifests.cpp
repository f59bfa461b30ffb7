#include "desktop/permission_manifests.hpp"

#include <string>

namespace velmora::desktop {

namespace {

struct ManifestSource {
  const char* id;
  std::vector<const char*> commands;
  std::vector<const char*> defaults;  // allow- permissions, or qualified sets for `core`
};

std::string hyphens(std::string s) {
  for (auto& c : s)
    if (c == '_') c = '-';
  return s;
}

const std::vector<ManifestSource>& sources() {
  static const std::vector<ManifestSource> s = {
      {"core", {}, {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                    "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "framework_version",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", "version"},
       {"allow-version", "allow-name", "allow-framework-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at", "allow-items",
        "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
        "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
        "allow-set-checked", "allow-set-icon"}},
      {"core:path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
        "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
        "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
        "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
        "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
        "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
        "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
        "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
        "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
        "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
        "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
        "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position",
        "allow-theme", "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
        "allow-internal-toggle-maximize"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}},
      {"keyring", {"delete_password", "delete_secret", "get_password", "get_secret", "ping", "set_password", "set_secret"},
       {"allow-get-password", "allow-set-password", "allow-delete-password", "allow-get-secret", "allow-set-secret",
        "allow-delete-secret"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
       {"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type", "allow-platform",
        "allow-version"}},
      {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}},
      {"updater", {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  return s;
}

std::map<std::string, PermissionManifest> build() {
  std::map<std::string, PermissionManifest> out;
  for (const auto& src : sources()) {
    PermissionManifest m;
    for (const char* c : src.commands) {
      const std::string h = hyphens(c);
      m.permissions["allow-" + h] = Permission{"allow-" + h, {c}, {}, {}};
      m.permissions["deny-" + h] = Permission{"deny-" + h, {}, {c}, {}};
    }
    m.default_set = PermissionSet{"default", {src.defaults.begin(), src.defaults.end()}};
    out[src.id] = std::move(m);
  }
  // Permissions outside the naming rule.
  auto& dialog = out["dialog"].permissions;
  dialog["allow-ask"] = Permission{"allow-ask", {"message"}, {}, {}};
  dialog["allow-confirm"] = Permission{"allow-confirm", {"message"}, {}, {}};
  dialog["deny-ask"] = Permission{"deny-ask", {}, {"message"}, {}};
  dialog["deny-confirm"] = Permission{"deny-confirm", {}, {"message"}, {}};
  out["opener"].permissions["allow-default-urls"] =
      Permission{"allow-default-urls", {}, {}, {{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}}};
  return out;
}

std::string full_name(const std::string& manifest, const std::string& command) {
  const std::string group = manifest.rfind("core:", 0) == 0 ? manifest.substr(5) : manifest;
  return "plugin:" + group + "|" + command;
}

void expand(std::string_view reference, std::string_view context, std::vector<std::pair<std::string, const Permission*>>& out) {
  std::string manifest, id;
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) {
    manifest = std::string(context);
    id = std::string(reference);
  } else {
    manifest = std::string(reference.substr(0, colon));
    id = std::string(reference.substr(colon + 1));
  }
  const auto& table = permission_manifests();
  auto m = table.find(manifest);
  if (m == table.end()) return;
  if (id == "default") {
    if (m->second.default_set)
      for (const auto& member : m->second.default_set->members) expand(member, manifest, out);
    return;
  }
  auto p = m->second.permissions.find(id);
  if (p != m->second.permissions.end()) out.emplace_back(manifest, &p->second);
}

}  // namespace

const std::map<std::string, PermissionManifest>& permission_manifests() {
  static const auto table = build();
  return table;
}

std::vector<const Permission*> expand_reference(std::string_view reference) {
  std::vector<std::pair<std::string, const Permission*>> found;
  expand(reference, "", found);
  std::vector<const Permission*> out;
  for (auto& [m, p] : found) out.push_back(p);
  return out;
}

std::set<std::string> resolve_permission_references(const std::vector<std::string>& references) {
  std::set<std::string> allowed, denied;
  for (const auto& r : references) {
    std::vector<std::pair<std::string, const Permission*>> found;
    expand(r, "", found);
    for (auto& [manifest, p] : found) {
      for (const auto& c : p->allow) allowed.insert(full_name(manifest, c));
      for (const auto& c : p->deny) denied.insert(full_name(manifest, c));
    }
  }
  for (const auto& d : denied) allowed.erase(d);
  return allowed;
}

const std::vector<std::string>& main_capability_references() {
  static const std::vector<std::string> refs = {
      "core:app:default", "core:event:default", "core:path:default", "core:window:default",
      "core:webview:allow-set-webview-zoom", "dialog:allow-open", "global-shortcut:allow-register",
      "global-shortcut:allow-unregister", "opener:allow-open-path", "opener:allow-open-url", "os:default",
      "process:default", "updater:default"};
  return refs;
}

}  // namespace velmora::desktop
