#include "app/startup/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace velmora::app {
namespace {

constexpr std::chrono::milliseconds kRetryStep{50};

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

DataFolderLockOutcome lock_data_folder(const std::filesystem::path& data_path, std::chrono::milliseconds wait) {
  const auto path = data_path / kDataFolderLockName;
  // Never closed: the lock ends with the process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {DataFolderLock::Unavailable, path.string() + ": " + errno_text()};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {DataFolderLock::Taken, {}};
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string text = path.string() + ": " + errno_text();
      ::close(fd);
      return {DataFolderLock::Unavailable, std::move(text)};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return {DataFolderLock::HeldByAnother,
              "data folder " + data_path.string() + " is in use by another backend process"};
    }
    std::this_thread::sleep_for(kRetryStep);
  }
}

}  // namespace velmora::app
