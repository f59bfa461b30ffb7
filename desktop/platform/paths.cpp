/*
 * Works out folder locations from environment variables, the desktop's user-dirs.dirs file and
 * fixed fallbacks, in that order where they apply. Nothing is cached: each call reads the
 * environment again. The data and downloads folders are created on the way, while the resource
 * folder and the language file are only named, so their callers have to cope with a missing one.
 */
#include "desktop/platform/paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velmora::desktop::platform {

namespace fs = std::filesystem;

// Unset and set to nothing look the same to callers, so an empty override falls back to the
// default.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

namespace {

std::string home() { return env_text("HOME"); }

// Only an absolute value counts: XDG_DATA_HOME set to "data" is ignored and the fallback below the
// home folder is used.
std::string xdg(const char* name, const char* fallback) {
  std::string v = env_text(name);
  if (!v.empty() && v.front() == '/') return v;
  return home() + "/" + fallback;
}

// Makes missing parents too, and returns the path as given. A folder that already exists is no
// error.
TextResult<std::string> created(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failure{ec.message() + " (" + dir + ")"};
  if (!fs::is_directory(dir, ec)) return Failure{std::string("not a directory: ") + dir};
  return dir;
}

// XDG_DOWNLOAD_DIR of user-dirs.dirs ("$HOME/..." or an absolute path).
std::string user_dirs_download() {
  std::ifstream in(xdg("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l(line);
    // 17 is the length of the key with its equals sign. The key must start the line, so commented
    // or indented lines are passed over.
    if (l.substr(0, 17) != "XDG_DOWNLOAD_DIR=") continue;
    l.remove_prefix(17);
    if (l.size() >= 2 && l.front() == '"' && l.back() == '"') l = l.substr(1, l.size() - 2);
    std::string v(l);
    // With HOME as /home/user, "$HOME/Downloads" becomes /home/user/Downloads. A value that is
    // still not absolute is skipped and the search goes on.
    if (v.substr(0, 5) == "$HOME") v = home() + v.substr(5);
    if (!v.empty() && v.front() == '/') return v;
  }
  return {};
}

}  // namespace

std::string default_shell_data_folder() { return xdg("XDG_DATA_HOME", ".local/share") + "/velmora-pos"; }

TextResult<std::string> shell_data_folder() {
  std::string dir = env_text("VELMORA_DESKTOP_DATA_DIR");
  if (dir.empty()) dir = default_shell_data_folder();
  return created(dir);
}

TextResult<std::string> resource_folder() {
  std::string dir = env_text("VELMORA_DESKTOP_RESOURCE_DIR");
  if (!dir.empty()) return dir;
  std::error_code ec;
  // The link names the running program's file, so the answer does not depend on the working
  // directory: /opt/pos/shell gives /opt/pos/resources.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Failure{"resource folder is unavailable: " + ec.message()};
  return (exe.parent_path() / "resources").string();
}

TextResult<std::string> downloads_folder() {
  std::string dir = env_text("VELMORA_DESKTOP_DOWNLOAD_DIR");
  if (dir.empty()) dir = user_dirs_download();
  if (dir.empty()) {
    // Without this check an empty HOME would put the folder at the file system's root.
    if (home().empty()) return Failure{std::string("HOME is not set")};
    dir = home() + "/Downloads";
  }
  return created(dir);
}

std::string installer_language_file() {
  return xdg("XDG_CONFIG_HOME", ".config") + "/velmora-pos/installer-language";
}

}  // namespace velmora::desktop::platform
