/*
 * Starts child processes, watches them and ends them. A spawn is queued to the launcher thread
 * while the caller blocks; that thread forks, and a close-on-exec pipe tells it whether the exec
 * worked. The caller then owns the pid and the write end of the child's standard input. The pid
 * stays valid until poll_child or kill_child_group reaps the child, after which it must not be
 * used again.
 */
#include "desktop/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace velmora::desktop::platform {

namespace {

// One thread that lives as long as the process and forks every child.
class Launcher {
 public:
  static Launcher& instance() {
    static Launcher* l = new Launcher();  // never destroyed: its thread must outlive every child
    return *l;
  }

  // The job refers to this call's locals and to `spec`, which is sound because the call does not
  // return before the job has set `done`.
  TextResult<Child> run(const SpawnSpec& spec) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    TextResult<Child> result = Failure{std::string("launcher stopped")};
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([&] {
        auto r = spawn_here(spec);
        // Held through the notify: otherwise the caller could wake, return and destroy `cv` while
        // it is still being notified.
        std::lock_guard l(m);
        result = std::move(r);
        done = true;
        cv.notify_one();
      });
    }
    cv_.notify_one();
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
    return result;
  }

 private:
  Launcher() : thread_([this] { loop(); }) { thread_.detach(); }

  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Run outside the lock, so callers can queue more while a spawn is going on; spawns
      // themselves happen one at a time.
      job();
    }
  }

  static TextResult<Child> spawn_here(const SpawnSpec& spec) {
    int in[2];
    // Close-on-exec keeps these ends out of other children. One that inherited the write end would
    // stop this child from ever seeing the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) return Failure{std::string(std::strerror(errno))};
    int err_pipe[2];  // carries an exec failure back
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(in[0]);
      ::close(in[1]);
      return Failure{std::string(std::strerror(e))};
    }
    // Built before the fork: the process has several threads, so the child may not allocate memory
    // between fork and exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      int e = errno;
      ::close(in[0]);
      ::close(in[1]);
      ::close(err_pipe[0]);
      ::close(err_pipe[1]);
      return Failure{std::string(std::strerror(e))};
    }
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before the prctl, the death signal would never come, so the child
      // leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in[0], 0);
      int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(spec.stdout_fd >= 0 ? spec.stdout_fd : null_fd, 1);
      ::dup2(spec.stderr_fd >= 0 ? spec.stderr_fd : null_fd, 2);
      // A signal mask and an ignored SIGPIPE both survive an exec, so the program would start with
      // the shell's settings without this reset.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(spec.program.c_str(), argv.data(), environ);
      // Reached only when the exec failed.
      int e = errno;
      ssize_t w = ::write(err_pipe[1], &e, sizeof e);
      (void)w;
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(in[0]);
    ::close(err_pipe[1]);
    // The group is set on both sides of the fork, so it exists whichever runs first. The read
    // below waits for the exec: success closes the last write end and gives 0 bytes, failure gives
    // the child's errno. It would never end if the parent kept its own write end open.
    int child_errno = 0;
    ssize_t n;
    do n = ::read(err_pipe[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    ::close(err_pipe[0]);
    // The program never ran; the child is reaped here, so the caller has nothing to clean up.
    if (n == sizeof child_errno) {
      ::close(in[1]);
      ::waitpid(pid, nullptr, 0);
      return Failure{std::string(std::strerror(child_errno))};
    }
    return Child{pid, in[1]};
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  // Declared last, so the queue and its lock exist before the thread starts using them.
  std::thread thread_;
};

}  // namespace

TextResult<Child> spawn_child(const SpawnSpec& spec) { return Launcher::instance().run(spec); }

namespace {

// Exit with 3 gives "exit code: 3", 3 and 0; death by SIGKILL gives "signal: 9", -1 and 9.
ChildStatus ended(int status) {
  if (WIFEXITED(status))
    return {ChildState::Exited, "exit code: " + std::to_string(WEXITSTATUS(status)), WEXITSTATUS(status), 0};
  return {ChildState::Exited, "signal: " + std::to_string(WTERMSIG(status)), -1, WTERMSIG(status)};
}

}  // namespace

ChildStatus poll_child(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  // Zero means the child has not ended yet; the default status is Running.
  if (r == 0) return {};
  if (r < 0) return {ChildState::Failed, std::strerror(errno), 0, 0};
  return ended(status);
}

ChildStatus kill_child_group(pid_t pid) {
  // Negated, 0 would signal the caller's own group, and -1 passed to kill means every process it
  // may signal. The second kill below reaches the child even if it has left its group.
  if (pid <= 0) return {ChildState::Failed, "no child", 0, 0};
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return {ChildState::Failed, std::strerror(errno), 0, 0};
  return ended(status);
}

bool wait_child_ended(pid_t pid) {
  siginfo_t info{};
  int r;
  // WNOWAIT leaves the ended child in place, so its pid is not reused and a later poll_child still
  // gets its status.
  do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  return r == 0;
}

std::string child_end_text(const ChildStatus& status) {
  if (status.signal == 0) return status.text;
  // The name comes without its prefix ("KILL" for 9), and is null for a number that has none.
  const char* name = ::sigabbrev_np(status.signal);
  return name ? status.text + " (SIG" + name + ")" : status.text;
}

}  // namespace velmora::desktop::platform
