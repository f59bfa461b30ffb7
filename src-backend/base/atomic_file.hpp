#pragma once

// Small state files written whole: a temporary file in the same folder,
// flushed, then renamed over the target.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora {

// Creates missing parent folders; the failure text names the path.
TextResult<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file; `missing` is set (and the result empty) when it does not exist.
TextResult<std::string> read_whole_file(const std::filesystem::path& path, bool& missing);

// Deletes the file; a missing file counts as removed.
TextResult<void> remove_file_if_present(const std::filesystem::path& path);

}  // namespace velmora
