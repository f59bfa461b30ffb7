#include "desktop/shell_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora::desktop {

TextResult<int> open_shell_log(const std::string& data_folder) {
  const std::string path = data_folder + "/velmora-pos.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kShellLogRotateBytes) {
    // A failed rename leaves the old log to be appended to.
    (void)::rename(path.c_str(), (data_folder + "/velmora-pos.previous.log").c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{std::string(std::strerror(errno))};
  return fd;
}

std::string shell_log_timestamp() {
  auto now = std::chrono::system_clock::now();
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
  std::string line = shell_log_timestamp() + (level == ShellLogLevel::Error ? " ERROR " : "  WARN ") +
                     std::string(message) + "\n";
  std::size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void write_shell_log_warning(int fd, std::string_view message) { write_shell_log_line(fd, ShellLogLevel::Warn, message); }

struct ErrorRelay {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::string last_line;
};

namespace {

void relay_lines(const std::shared_ptr<ErrorRelay>& relay, int read_fd, int log_fd) {
  std::string pending;
  char buf[4096];
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    write_shell_log_line(log_fd, ShellLogLevel::Error, line);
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
    while (pending.size() >= kRelayLineBytes) {
      emit(std::string_view(pending).substr(0, kRelayLineBytes));
      pending.erase(0, kRelayLineBytes);
    }
  }
  emit(pending);
  ::close(read_fd);
  std::lock_guard lock(relay->mutex);
  relay->ended = true;
  relay->ended_cv.notify_all();
}

}  // namespace

std::shared_ptr<ErrorRelay> relay_errors_to_shell_log(int read_fd, int log_fd) {
  auto relay = std::make_shared<ErrorRelay>();
  try {
    // Detached: a writer that never closes must not hold the shell's exit.
    std::thread([relay, read_fd, log_fd] { relay_lines(relay, read_fd, log_fd); }).detach();
  } catch (const std::system_error&) {
    ::close(read_fd);
    return nullptr;
  }
  return relay;
}

std::string last_relayed_line(ErrorRelay& relay, std::chrono::milliseconds wait) {
  std::unique_lock lock(relay.mutex);
  relay.ended_cv.wait_for(lock, wait, [&] { return relay.ended; });
  return relay.last_line;
}

}  // namespace velmora::desktop
