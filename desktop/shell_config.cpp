// get_desktop_shell_config: the two origins and the installer's language.
#include <boost/json/object.hpp>

#include <fstream>
#include <sstream>

#include "desktop/dispatcher.hpp"
#include "desktop/origin.hpp"
#include "desktop/platform/paths.hpp"
#include "desktop/shell_config.hpp"

namespace velmora::desktop {

std::optional<std::string> decode_installer_language(std::string raw) {
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  // An inner NUL keeps two strings apart: "es\0cn" becomes "es\ncn", which the trim leaves alone
  // and which matches neither language, while the line feed made from the NUL in "\0es" is trimmed
  // away and "es" is found.
  for (auto& c : raw)
    if (c == '\0') c = '\n';
  std::string t = trim_text(raw);
  // Only ASCII letters can make "es" or "cn"; lower-casing them is enough.
  for (auto& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "es" || t == "cn") return t;
  return std::nullopt;
}

std::optional<std::string> read_installer_language() {
  std::ifstream in(platform::installer_language_file(), std::ios::binary);
  // A file that cannot be opened gives the same answer as an unknown language, so callers have one
  // case to handle.
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return decode_installer_language(ss.str());
}

CallOutcome get_desktop_shell_config(DesktopRuntimeState& state, const ShellCall&) {
  boost::json::object o;
  o["control_plane_origin"] = state.control_plane_origin;
  o["local_entry_origin"] = state.local_entry_origin;
  auto lang = read_installer_language();
  // The key is set either way: null stands for no language.
  if (lang) o["installer_language"] = *lang;
  else o["installer_language"] = nullptr;
  return CallOutcome::resolve(ok_envelope(std::move(o)));
}

}  // namespace velmora::desktop
