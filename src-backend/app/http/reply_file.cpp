#include "app/http/reply_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::app {

ReplyFile::~ReplyFile() {
  if (fd >= 0) ::close(fd);
}

Result<std::shared_ptr<ReplyFile>, std::error_code> open_reply_file(const std::filesystem::path& path) {
  auto file = std::make_shared<ReplyFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file->fd < 0) return std::error_code(errno, std::generic_category());
  struct stat seen {};
  if (::fstat(file->fd, &seen) != 0) return std::error_code(errno, std::generic_category());
  if (S_ISDIR(seen.st_mode)) return std::error_code(EISDIR, std::generic_category());
  if (!S_ISREG(seen.st_mode)) return std::error_code(ENODEV, std::generic_category());
  file->size = static_cast<std::uint64_t>(seen.st_size);
  file->modified = seen.st_mtim;
  return file;
}

TextResult<std::size_t> read_reply_piece(const ReplyFile& file, std::uint64_t offset, std::span<char> into) {
  struct stat now {};
  if (::fstat(file.fd, &now) != 0) return std::string("file could not be read: ") + std::strerror(errno);
  if (static_cast<std::uint64_t>(now.st_size) != file.size || now.st_mtim.tv_sec != file.modified.tv_sec ||
      now.st_mtim.tv_nsec != file.modified.tv_nsec) {
    return std::string("file changed while it was sent");
  }
  if (offset >= file.size) return std::size_t{0};
  std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.size - offset));
  std::size_t got = 0;
  while (got < wanted) {
    ssize_t n = ::pread(file.fd, into.data() + got, wanted - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("file could not be read: ") + std::strerror(errno);
    if (n == 0) return std::string("file ended before its size");
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace velmora::app
