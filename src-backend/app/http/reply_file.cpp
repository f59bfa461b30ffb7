#include "app/http/reply_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/free_space.hpp"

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

namespace {

// Folders already cleared of what an earlier process left, once each.
std::mutex cleared_mutex;
std::set<std::filesystem::path> cleared_folders;

TextResult<void> prepare_spool_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "reply folder could not be made: " + ec.message();
  std::lock_guard lock(cleared_mutex);
  if (cleared_folders.contains(folder)) return {};
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);
  }
  cleared_folders.insert(folder);
  return {};
}

// A file in `folder` with no name: O_TMPFILE, or a fresh name removed at once.
int open_unnamed(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = (folder / "reply-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

std::filesystem::path reply_spool_folder(const std::filesystem::path& user_data) {
  if (user_data.empty()) return {};
  return user_data / "reply-spool";
}

TextResult<std::shared_ptr<ReplyFile>> write_reply_file(const std::filesystem::path& folder, std::string_view body,
                                                        std::uint64_t free_floor) {
  VELMORA_TRY(prepare_spool_folder(folder));
  if (!leaves_free_space(folder, body.size(), free_floor)) return std::string("not enough free disk for the reply");
  auto file = std::make_shared<ReplyFile>();
  file->fd = open_unnamed(folder);
  if (file->fd < 0) return std::string("reply file could not be made: ") + std::strerror(errno);
  for (std::size_t written = 0; written < body.size();) {
    ssize_t n = ::write(file->fd, body.data() + written, body.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string("reply file could not be written: ") + std::strerror(n < 0 ? errno : ENOSPC);
    written += static_cast<std::size_t>(n);
  }
  struct stat seen {};
  if (::fstat(file->fd, &seen) != 0) return std::string("reply file could not be read: ") + std::strerror(errno);
  file->size = static_cast<std::uint64_t>(seen.st_size);
  file->modified = seen.st_mtim;
  return file;
}

std::shared_ptr<const ReplyFile> spool_reply_body(const SpoolReply& spool, const std::filesystem::path& user_data,
                                                  HttpResponse& message, std::shared_ptr<void>& held) {
  if (!spool) return nullptr;
  auto folder = reply_spool_folder(user_data);
  if (folder.empty()) return nullptr;
  auto file = spool(folder, message.body());
  if (!file) return nullptr;
  std::string().swap(message.body());
  // Set again as the file's size where the whole reply would set it, after
  // the Connection field.
  message.erase(http::field::content_length);
  held.reset();
  return file;
}

}  // namespace velmora::app
