#include "base/free_space.hpp"

#include <sys/statvfs.h>

namespace velmora {

std::optional<std::uint64_t> free_space(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  const unsigned __int128 free = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return free > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(free);
}

bool leaves_free_space(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t floor) {
  const auto free = free_space(dir);
  if (!free) return true;
  return *free >= static_cast<unsigned __int128>(bytes) + floor;
}

}  // namespace velmora
