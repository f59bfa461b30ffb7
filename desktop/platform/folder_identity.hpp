#pragma once

// The identity a data folder carries: a random id in its file
// `velmora-pos-folder-id`, made once and moved, copied and restored with the
// folder. Two copies of one folder share it.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop::platform {

inline constexpr std::string_view kFolderIdFile = "velmora-pos-folder-id";

// The folder's id (32 lower-case hexadecimal digits); empty when it has
// none yet.
std::string read_folder_id(const std::string& folder);
// The folder's id, made when it has none or an unreadable one. A new one is
// written whole beside the file and linked into place, so concurrent first
// uses agree on one id. An error when the folder cannot hold it.
TextResult<std::string> folder_id(const std::string& folder);

}  // namespace velmora::desktop::platform
