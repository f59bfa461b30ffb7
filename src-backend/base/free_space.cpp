#include "base/free_space.hpp"

#include <sys/statvfs.h>

namespace velmora {

bool leaves_free_space(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t floor) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return true;
  const unsigned __int128 free = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return free >= static_cast<unsigned __int128>(bytes) + floor;
}

}  // namespace velmora
