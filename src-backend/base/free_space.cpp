/*
 * Measures free disk space with statvfs, and uses it to judge whether a write fits and whether a
 * failure came from a full disk. Both decisions go through free_space, but treat an unreadable
 * value differently. The figure is a snapshot that other writers can change at once.
 */
#include "base/free_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace velmora {

std::optional<std::uint64_t> free_space(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  // Blocks times block size is computed in 128 bits, so it cannot wrap before being capped at
  // UINT64_MAX.
  const unsigned __int128 free = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return free > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(free);
}

bool leaves_free_space(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t floor) {
  const auto free = free_space(dir);
  if (!free) return true;
  // The sum is widened too: a huge bytes plus floor would otherwise wrap to a small number and
  // pass.
  return *free >= static_cast<unsigned __int128>(bytes) + floor;
}

bool names_full_disk(std::string_view failure) {
  // Copied once, because strerror may reuse its buffer on a later call.
  static const std::string no_space = std::strerror(ENOSPC);
  static const std::string quota = std::strerror(EDQUOT);
  return failure.find("database or disk is full") != std::string_view::npos ||
         failure.find(no_space) != std::string_view::npos || failure.find(quota) != std::string_view::npos;
}

bool failed_for_full_disk(std::string_view failure, const std::filesystem::path& dir) {
  if (names_full_disk(failure)) return true;
  if (failure.find("disk I/O error") == std::string_view::npos) return false;
  const auto free = free_space(dir);
  // Unreadable free space counts as not full here, as nothing then backs the ambiguous I/O text.
  return free && *free < FULL_DISK_IO_FLOOR;
}

}  // namespace velmora
