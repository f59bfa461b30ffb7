#pragma once

// Free disk space under a folder, against a floor that writes must leave.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmora {

// Whether `bytes` more written under `dir` leave at least `floor` bytes
// free; true when the free space cannot be read (the write then reports
// its own failure).
bool leaves_free_space(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t floor);
// The bytes free for writes under `dir`; none when they cannot be read.
std::optional<std::uint64_t> free_space(const std::filesystem::path& dir);

}  // namespace velmora
