#pragma once

// Free disk space under a folder, against a floor that writes must leave.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

// Whether `bytes` more written under `dir` leave at least `floor` bytes
// free; true when the free space cannot be read (the write then reports
// its own failure).
bool leaves_free_space(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t floor);
// The bytes free for writes under `dir`; none when they cannot be read.
std::optional<std::uint64_t> free_space(const std::filesystem::path& dir);

// What a write refused for want of disk says, first in its message.
inline constexpr std::string_view NOT_ENOUGH_FREE_DISK_TEXT = "not enough free disk space";
// Whether a failure's text is a full disk's: SQLite's SQLITE_FULL ("database
// or disk is full") or a write's ENOSPC or EDQUOT.
bool names_full_disk(std::string_view failure);
// Below this many bytes free, SQLite's bare "disk I/O error" (a shared
// memory or WAL file that could not grow) is read as a full disk.
inline constexpr std::uint64_t FULL_DISK_IO_FLOOR = 1u << 20;
// names_full_disk, or SQLite's "disk I/O error" while `dir` has less than
// FULL_DISK_IO_FLOOR free.
bool failed_for_full_disk(std::string_view failure, const std::filesystem::path& dir);

}  // namespace velmora
