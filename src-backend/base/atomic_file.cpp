/*
 * Writes, reads and removes whole files through POSIX calls and std::filesystem, reporting
 * failures as text. A write goes to a uniquely named sibling that replaces the target only once
 * all bytes are written and flushed, so a reader opening the path finds the old content or the
 * new, not a part of it.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/secure_random.hpp"

namespace velmora {
namespace {

std::string errno_text() { return std::strerror(errno); }

}  // namespace

TextResult<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Failure{"failed to create " + path.parent_path().string() + ": " + ec.message()};
  auto suffix = random_uuid_v4_hex();
  if (!suffix) return Failure{std::move(suffix).error()};
  auto temp = path;
  // Staying in the target's folder keeps the rename within one file system, which it needs to
  // replace the target in one step.
  temp += ".tmp-" + suffix->substr(0, 12);
  // O_EXCL refuses a name that already exists instead of writing into another writer's file, and
  // 0600 limits access to the owner.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{"failed to write " + path.string() + ": " + errno_text()};
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each round continues at the first byte not yet
  // written.
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is taken first because close and unlink can overwrite errno.
      auto text = errno_text();
      ::close(fd);
      ::unlink(temp.c_str());
      return Failure{"failed to write " + path.string() + ": " + text};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto text = errno_text();
    ::unlink(temp.c_str());
    return Failure{"failed to write " + path.string() + ": " + text};
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return Failure{"failed to write " + path.string() + ": " + ec.message()};
  }
  return {};
}

TextResult<std::string> read_whole_file(const std::filesystem::path& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Absence is a success with the flag set; other open errors, such as denied permission, are
    // failures.
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return Failure{"failed to read " + path.string() + ": " + errno_text()};
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto text = errno_text();
      ::close(fd);
      return Failure{"failed to read " + path.string() + ": " + text};
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TextResult<void> remove_file_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Failure{"failed to remove " + path.string() + ": " + ec.message()};
  }
  return {};
}

}  // namespace velmora
