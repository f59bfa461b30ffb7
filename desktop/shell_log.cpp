/*
 * Writes a log that is kept within a size, and feeds it from child processes' pipes. Opened logs
 * are listed with their byte count under one mutex, and each write looks its descriptor up there
 * to decide whether to rotate first. Rotation puts the new file under the old descriptor number,
 * so holders of that number need not be told. Each relay reads its pipe on a detached thread until
 * it ends, writes through the same functions, and reports its end through a state shared with the
 * caller.
 */
#include "desktop/shell_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::desktop {

namespace {

// A log open_shell_log gave, and the bytes it holds.
struct OpenLog {
  int fd;
  std::string folder;
  std::uint64_t rotate_bytes;
  // Counted here rather than asked of the file: it starts from the size at opening, grows with the
  // bytes written and returns to zero when the file is replaced or emptied.
  std::uint64_t size;
};

// Held for a whole write, rotation included, so bytes from two threads do not mix and no one
// writes while the file is being swapped.
std::mutex g_logs_mutex;
std::vector<OpenLog> g_logs;

std::string log_path(const std::string& folder, int age) {
  if (age == 0) return folder + "/velmora-pos.log";
  if (age == 1) return folder + "/velmora-pos.previous.log";
  return folder + "/velmora-pos.previous." + std::to_string(age) + ".log";
}

// Each file one age older, the oldest gone; false when the log itself
// could not be moved.
bool shift_old_logs(const std::string& folder) {
  // From the oldest down, so that each file moves onto a name whose own file has already moved on
  // or may be lost. With two old files the loop runs once, for age 2. A rename that fails because
  // there is no such file yet does not matter.
  for (int age = kShellLogOldFiles; age > 1; --age) {
    (void)::rename(log_path(folder, age - 1).c_str(), log_path(folder, age).c_str());
  }
  return ::rename(log_path(folder, 0).c_str(), log_path(folder, 1).c_str()) == 0;
}

int open_log_file(const std::string& folder) {
  return ::open(log_path(folder, 0).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// A new file in the log's place, under the same descriptor.
void rotate_locked(OpenLog& log) {
  if (shift_old_logs(log.folder)) {
    int fresh = open_log_file(log.folder);
    // dup3 closes the old file and puts the new one under its number in one step; `fresh` is then
    // a spare.
    if (fresh >= 0) {
      (void)::dup3(fresh, log.fd, O_CLOEXEC);
      ::close(fresh);
    }
    // Moved away whole: without a new file the lines go on after it, and
    // the next rotation tries again.
    log.size = 0;
    return;
  }
  // The old file stays under the descriptor: emptied, so the disk is not filled.
  if (::ftruncate(log.fd, 0) == 0) log.size = 0;
}

// Goes on after a partial write. `size` counts what reached the file, and is null for a descriptor
// that is not in the list.
void write_all(int fd, std::string_view bytes, std::uint64_t* size) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
    if (size) *size += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

TextResult<int> open_shell_log(const std::string& data_folder, std::uint64_t rotate_bytes) {
  struct stat st {};
  // A log of exactly `rotate_bytes` stays; the next write finds no room and rotates it then.
  if (::stat(log_path(data_folder, 0).c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > rotate_bytes) {
    // A failed rename leaves the old log to be appended to.
    (void)shift_old_logs(data_folder);
  }
  int fd = open_log_file(data_folder);
  if (fd < 0) return Failure{std::string(std::strerror(errno))};
  // Asked after opening, so it is right in both cases: zero for a new file, the old length where
  // the log is appended to.
  std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::lock_guard lock(g_logs_mutex);
  g_logs.push_back(OpenLog{fd, data_folder, rotate_bytes, size});
  return fd;
}

void close_shell_log(int fd) {
  std::lock_guard lock(g_logs_mutex);
  // The entry goes before the descriptor is closed, under the lock: the number may be given out
  // again at once, and a stale entry would then rotate a strange file.
  std::erase_if(g_logs, [&](const OpenLog& log) { return log.fd == fd; });
  ::close(fd);
}

void write_shell_log_bytes(int fd, std::string_view bytes) {
  if (fd < 0 || bytes.empty()) return;
  std::lock_guard lock(g_logs_mutex);
  auto log = std::find_if(g_logs.begin(), g_logs.end(), [&](const OpenLog& l) { return l.fd == fd; });
  // A descriptor that is not in the list is written to without any limit.
  if (log == g_logs.end()) {
    write_all(fd, bytes, nullptr);
    return;
  }
  // Stops a second rotation for the same bytes. If the file could be neither moved nor emptied,
  // `size` stays above zero and the rest is written whole instead of looping.
  bool rotated = false;
  while (!bytes.empty()) {
    // The whole lines that fit; past them the file is rotated (once), unless
    // it is empty: then the next line goes in whatever its length.
    std::size_t take = bytes.size();
    // The test keeps the unsigned subtraction from wrapping. With a limit of 4096 and 4000 bytes
    // held, room is 96, and the search from index 95 finds the last newline that still fits.
    std::uint64_t room = log->rotate_bytes > log->size ? log->rotate_bytes - log->size : 0;
    if (take > room) {
      auto cut = room > 0 ? bytes.rfind('\n', static_cast<std::size_t>(room) - 1) : std::string_view::npos;
      if (cut != std::string_view::npos) {
        take = cut + 1;
      } else if (log->size > 0 && !rotated) {
        rotate_locked(*log);
        rotated = true;
        continue;
      } else if (log->size == 0) {
        auto end = bytes.find('\n');
        take = end == std::string_view::npos ? bytes.size() : end + 1;
      }
    }
    write_all(fd, bytes.substr(0, take), &log->size);
    // Dropped whether or not the write succeeded, so the loop ends even on a full disk.
    bytes.remove_prefix(take);
    rotated = false;
  }
}

std::string shell_log_timestamp() {
  auto now = std::chrono::system_clock::now();
  // Seconds and fraction come from one clock reading, so they belong together: 1500000
  // microseconds give second 1 and ".500000".
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1000000));
  return buf;
}

void write_shell_log_line(int fd, ShellLogLevel level, std::string_view message) {
  if (fd < 0) return;
  const char* tag = level == ShellLogLevel::Error ? " ERROR " : level == ShellLogLevel::Warn ? "  WARN " : "  INFO ";
  // Passed as one string, so the lock keeps the prefix and its message together.
  write_shell_log_bytes(fd, shell_log_timestamp() + tag + std::string(message) + "\n");
}

void write_shell_log_warning(int fd, std::string_view message) { write_shell_log_line(fd, ShellLogLevel::Warn, message); }

// Owned jointly by the reading thread and the caller, so either may let go first; the mutex guards
// `ended` and `last_line`.
struct ErrorRelay {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::string last_line;
};

namespace {

void relay_ended(const std::shared_ptr<ErrorRelay>& relay, int read_fd) {
  ::close(read_fd);
  std::lock_guard lock(relay->mutex);
  relay->ended = true;
  relay->ended_cv.notify_all();
}

void relay_lines(const std::shared_ptr<ErrorRelay>& relay, int read_fd, int log_fd, const RelayLineWatch& watch) {
  std::string pending;
  char buf[4096];
  // The relay's mutex is taken after the log write has released its own, so the two are not held
  // together. Blank lines are neither logged nor remembered as the last line.
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    write_shell_log_line(log_fd, watch ? watch(line) : ShellLogLevel::Error, line);
    std::lock_guard lock(relay->mutex);
    relay->last_line.assign(line);
  };
  for (;;) {
    ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      emit(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
    // What is left has no newline. Cutting it keeps `pending` bounded: 5000 such bytes give one
    // piece of 4096 and leave 904 waiting.
    while (pending.size() >= kRelayLineBytes) {
      emit(std::string_view(pending).substr(0, kRelayLineBytes));
      pending.erase(0, kRelayLineBytes);
    }
  }
  // A last line without a newline still counts; an empty rest is ignored by `emit`.
  emit(pending);
  relay_ended(relay, read_fd);
}

// Whole lines go in one write each time, so a rotation never splits one.
void relay_output(const std::shared_ptr<ErrorRelay>& relay, int read_fd, int log_fd) {
  std::string pending;
  std::vector<char> buf(kRelayOutputBytes);
  for (;;) {
    ssize_t n = ::read(read_fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<std::size_t>(n));
    auto end = pending.rfind('\n');
    if (end != std::string::npos) {
      write_shell_log_bytes(log_fd, std::string_view(pending).substr(0, end + 1));
      pending.erase(0, end + 1);
    }
    if (pending.size() >= kRelayOutputBytes) {
      write_shell_log_bytes(log_fd, pending);
      pending.clear();
    }
  }
  // The added newline keeps the next writer's line from starting in the middle of this one.
  if (!pending.empty()) write_shell_log_bytes(log_fd, pending + "\n");
  relay_ended(relay, read_fd);
}

template <typename Relay>
std::shared_ptr<ErrorRelay> start_relay(int read_fd, int log_fd, Relay run) {
  auto relay = std::make_shared<ErrorRelay>();
  try {
    // Detached: a writer that never closes must not hold the shell's exit.
    std::thread([relay, read_fd, log_fd, run] { run(relay, read_fd, log_fd); }).detach();
  } catch (const std::system_error&) {
    ::close(read_fd);
    return nullptr;
  }
  return relay;
}

}  // namespace

std::shared_ptr<ErrorRelay> relay_errors_to_shell_log(int read_fd, int log_fd, RelayLineWatch watch) {
  return start_relay(read_fd, log_fd, [watch = std::move(watch)](const std::shared_ptr<ErrorRelay>& relay, int fd,
                                                                 int log) { relay_lines(relay, fd, log, watch); });
}

std::shared_ptr<ErrorRelay> relay_output_to_shell_log(int read_fd, int log_fd) {
  return start_relay(read_fd, log_fd, relay_output);
}

// Returns at once if the relay has already ended; after a timeout it gives the last line so far.
// An output relay stores no line, so for it this is a plain wait with an empty answer.
std::string last_relayed_line(ErrorRelay& relay, std::chrono::milliseconds wait) {
  std::unique_lock lock(relay.mutex);
  relay.ended_cv.wait_for(lock, wait, [&] { return relay.ended; });
  return relay.last_line;
}

}  // namespace velmora::desktop
