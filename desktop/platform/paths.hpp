#pragma once

// Where the shell's folders are: the data folder, the resource folder, the
// user's Downloads folder and the installer's language file. Each has an
// environment override (VELMORA_DESKTOP_DATA_DIR, _RESOURCE_DIR,
// _DOWNLOAD_DIR) for tests and development runs.

#include <string>

#include "base/error.hpp"

namespace velmora::desktop::platform {

// The override, else the default below; created.
TextResult<std::string> shell_data_folder();
// $XDG_DATA_HOME/velmora-pos (~/.local/share/velmora-pos).
std::string default_shell_data_folder();
// The installer's resource folder: the override, else `resources` beside
// the program.
TextResult<std::string> resource_folder();
// XDG Downloads, created when missing; the error is the reason.
TextResult<std::string> downloads_folder();
// $XDG_CONFIG_HOME/velmora-pos/installer-language.
std::string installer_language_file();

// Reads an environment variable; empty when unset.
std::string env_text(const char* name);

}  // namespace velmora::desktop::platform
