#pragma once

// Saving generated files into the Downloads folder without overwriting:
// a taken name gets " (n)" before its extension.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::desktop {

// One plain component ("\" and "/" both separate; drive prefixes, ".",
// "..", the empty name and names holding a NUL or a line break refused).
bool is_plain_file_name(std::string_view name);
// Stem and extension at the last "." (a leading dot belongs to the stem).
std::pair<std::string, std::string> split_file_name(std::string_view name);
// Every "%XX" (hex, either case) becomes its byte; nothing else changes.
std::string percent_decode_name(std::string_view text);

struct CreatedFile {
  int fd = -1;
  std::string file_name;
  std::string file_path;
};
// Numbered names tried after the name itself; when all are taken the
// answer is the system's "file exists" text.
inline constexpr std::uint64_t kNumberedNameLimit = 9999;
TextResult<CreatedFile> create_unique_generated_file(const std::string& folder, std::string_view name);
// Closes; after a write failure removes the file and returns the failure text.
TextResult<void> finish_generated_file(CreatedFile& file, const std::optional<std::string>& write_failure);

// The URL's origin is the local backend's, or that of the host origin text.
bool is_allowed_download_origin(std::string_view url, const std::optional<std::string>& host_origin);

}  // namespace velmora::desktop
