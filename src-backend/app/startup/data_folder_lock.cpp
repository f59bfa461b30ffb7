#include "app/startup/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "database/db_connection.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRetryStep{50};
// The lock file's pid text is read this far at most.
constexpr std::size_t kPidTextMost = 32;
// A folder replaced at its path while being locked is opened again this
// many times at most.
constexpr int kReopensMost = 100;
// /proc/locks is read this many lines at most.
constexpr int kLockTableLinesMost = 100'000;

const std::string kLockName(kDataFolderLockName);
// Opening the lock file never follows a link nor waits on a fifo.
constexpr int kLockFileFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// 0 once taken, else the errno of the refusal (EWOULDBLOCK: held by another).
int try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The lock file whose pid is emptied at the process's end; -1: none.
std::atomic<int> held_lock_file{-1};

// Creates the folder and its missing parents as the first start would;
// those this call made go to `made`, the deepest first.
bool make_folder(const fs::path& data_path, std::vector<fs::path>& made, std::error_code& ec) {
  std::vector<fs::path> missing;
  for (fs::path at = data_path; !at.empty(); at = at.parent_path()) {
    if (fs::exists(at, ec) || ec) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  ec.clear();
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it, ec)) made.insert(made.begin(), *it);
    if (ec) return false;
  }
  return true;
}

// The folder, created when missing as the first start would, opened as
// itself (through a symbolic link, the folder it names); -1 with `error`.
int open_folder(const fs::path& data_path, std::vector<fs::path>& made, std::string& error) {
  std::error_code ec;
  if (!make_folder(data_path, made, ec)) {
    error = "cannot create data folder " + data_path.string() + ": " + ec.message();
    return -1;
  }
  const int fd = ::open(data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) error = "cannot open data folder " + data_path.string() + ": " + errno_text(errno);
  return fd;
}

// The lock file in the held folder: for writing where it can be, else for
// reading (a lock needs no write); -1 with errno when neither.
int open_lock_file(int folder, bool& writable) {
  int fd = ::openat(folder, kLockName.c_str(), O_RDWR | O_CREAT | kLockFileFlags, 0600);
  writable = fd >= 0;
  if (fd < 0) fd = ::openat(folder, kLockName.c_str(), O_RDONLY | kLockFileFlags);
  return fd;
}

// A folder that holds a shop: its database or its key source.
const std::string kShopFiles[] = {std::string(db::DATABASE_FILE_NAME), std::string(db::KEY_SOURCE_FILE_NAME)};

// The folder at the path, opened only when it holds a shop (nothing is
// made); -1 otherwise.
int open_shop(const fs::path& data_path) {
  const int fd = ::open(data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (const auto& name : kShopFiles) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return fd;
  }
  ::close(fd);
  return -1;
}

// Whether the folder held still has a name somewhere (moved, not removed).
bool still_named(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) == 0 && st.st_nlink > 0;
}

// Whether the folder held is still the one at its path.
bool still_at_path(int folder, const fs::path& data_path) {
  struct stat held {}, named {};
  return ::fstat(folder, &held) == 0 && ::stat(data_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Writes this process's pid in the lock file; what could not be done, empty when nothing.
std::string note_pid(int fd, bool writable) {
  if (!writable || !is_regular(fd)) return "lock file " + kLockName + " is not a writable file";
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return "cannot write " + kLockName + ": " + errno_text(errno);
  }
  return {};
}

// The pid the kernel's lock table gives for another process's flock on
// (dev, ino); 0 when none.
long flock_holder(dev_t dev, ino_t ino) {
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", ::major(dev), ::minor(dev), static_cast<unsigned long long>(ino));
  std::ifstream table("/proc/locks");
  std::string line;
  for (int n = 0; n < kLockTableLinesMost && std::getline(table, line); ++n) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    std::istringstream words(line);
    std::string id, kind, mode, access, where;
    long pid = 0;
    if (words >> id >> kind >> mode >> access >> pid >> where && kind == "FLOCK" && where == key &&
        pid != ::getpid()) {
      return pid;
    }
  }
  return 0;
}

// The pid a lock file's text names, when that process still lives; 0 otherwise.
long written_holder(int folder) {
  const int fd = ::openat(folder, kLockName.c_str(), O_RDONLY | kLockFileFlags);
  if (fd < 0) return 0;
  char text[kPidTextMost] = {};
  const ssize_t got = is_regular(fd) ? ::pread(fd, text, sizeof text - 1, 0) : -1;
  ::close(fd);
  long pid = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9' && pid < 100'000'000; ++i) {
    pid = pid * 10 + (text[i] - '0');
  }
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) ? pid : 0;
}

// Who holds the folder (or, for an older build, its lock file); 0 when unknown.
long folder_holder(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) == 0) {
    if (const long pid = flock_holder(st.st_dev, st.st_ino); pid > 0) return pid;
  }
  if (::fstatat(folder, kLockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const long pid = flock_holder(st.st_dev, st.st_ino); pid > 0) return pid;
  }
  return written_holder(folder);
}

std::string waiting_line(const fs::path& data_path, long holder) {
  std::string line = std::string(kDataFolderWaitingLine) + data_path.string();
  if (holder > 0) line += " (pid " + std::to_string(holder) + ")";
  return line;
}

DataFolderLockOutcome not_taken(DataFolderLock kind, std::string text) {
  DataFolderLockOutcome outcome;
  outcome.kind = kind;
  outcome.text = std::move(text);
  return outcome;
}

}  // namespace

DataFolderLockOutcome lock_data_folder(const fs::path& data_path, std::chrono::milliseconds wait,
                                       const std::function<void(std::string_view)>& waiting) {
  std::string error;
  std::vector<fs::path> made;
  // Never closed once taken: the locks end with the process.
  int folder = open_folder(data_path, made, error);
  if (folder < 0) return not_taken(DataFolderLock::Unavailable, std::move(error));
  int file = -1;
  bool writable = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool said = false;
  int reopened = 0;
  const auto taken = [&](std::string text) {
    if (writable && is_regular(file)) held_lock_file.store(file);
    return DataFolderLockOutcome{DataFolderLock::Taken, std::move(text), std::move(made), folder, file};
  };
  for (;;) {
    const int refused = try_lock(folder);
    if (refused != 0 && refused != EWOULDBLOCK) {
      ::close(folder);
      return not_taken(DataFolderLock::Unavailable,
                       "data folder " + data_path.string() + " cannot be locked (" + errno_text(refused) +
                           "; its file system may not support locks)");
    }
    if (refused == 0 && file < 0 && !still_at_path(folder, data_path)) {
      // Removed (by a start that made it and was refused): the folder at the
      // path is the one to hold, made again as the first start would. Moved
      // away (a shop put aside): only a shop found at the path is held, none
      // is made there.
      const bool moved = still_named(folder);
      ::close(folder);
      if (++reopened > kReopensMost) {
        return not_taken(DataFolderLock::Unavailable,
                         "data folder " + data_path.string() + " keeps changing while it is locked");
      }
      if (moved) {
        made.clear();
        folder = open_shop(data_path);
        if (folder < 0) {
          return not_taken(DataFolderLock::MovedAway, "data folder " + data_path.string() +
                                                          " was moved away while this start waited for it, "
                                                          "and no shop is at that path now");
        }
      } else {
        folder = open_folder(data_path, made, error);
        if (folder < 0) return not_taken(DataFolderLock::Unavailable, std::move(error));
      }
      continue;
    }
    if (refused == 0) {
      // The lock file only once the folder is held: a waiting start creates nothing.
      if (file < 0) file = open_lock_file(folder, writable);
      if (file < 0) return taken("cannot open " + kLockName + ": " + errno_text(errno));
      const int file_refused = try_lock(file);
      if (file_refused == 0) return taken(note_pid(file, writable));
      if (file_refused != EWOULDBLOCK) return taken("cannot lock " + kLockName + ": " + errno_text(file_refused));
      // An older build holds the lock file: the folder stays held meanwhile.
    }
    if (!said && waiting) waiting(waiting_line(data_path, folder_holder(folder)));
    said = true;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (file >= 0) ::close(file);
      ::close(folder);
      return not_taken(DataFolderLock::HeldByAnother,
                       "data folder " + data_path.string() + " is in use by another backend process");
    }
    std::this_thread::sleep_for(kRetryStep);
  }
}

void clear_data_folder_pid() {
  if (const int file = held_lock_file.load(); file >= 0) (void)::ftruncate(file, 0);
}

void remove_made_data_folder(const DataFolderLockOutcome& held) {
  if (held.made.empty() || held.folder < 0) return;
  struct stat file {}, entry {};
  if (held.lock_file >= 0 && ::fstat(held.lock_file, &file) == 0 &&
      ::fstatat(held.folder, kLockName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && file.st_dev == entry.st_dev &&
      file.st_ino == entry.st_ino) {
    ::unlinkat(held.folder, kLockName.c_str(), 0);
  }
  if (!still_at_path(held.folder, held.made.front())) return;
  // rmdir removes only an empty folder: anything another put there stays.
  for (const auto& made : held.made) {
    if (::rmdir(made.c_str()) != 0) return;
  }
}

}  // namespace velmora::app
