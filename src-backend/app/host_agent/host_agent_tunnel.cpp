#include "app/host_agent/host_agent_tunnel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/log.hpp"

extern char** environ;

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::host_agent";

std::string system_text(int error) { return std::strerror(error); }

// Writes the errno of a failed step to the report pipe and ends the child.
[[noreturn]] void child_failed(int report) {
  int error = errno;
  [[maybe_unused]] auto n = ::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

TextResult<pid_t> start_tunnel_child(const std::filesystem::path& program, std::string_view token) {
  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls run.
  const std::string path = program.string();
  std::vector<std::string> args = {path, "tunnel", "run", "--token", std::string(token)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "VELMORA_", 8) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return system_text(errno);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return system_text(error);
  }
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(report[1]);
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) child_failed(report[1]);
    if (::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) child_failed(report[1]);
    int out = report[1];
    if (out != 3) {
      if (::dup3(out, 3, O_CLOEXEC) < 0) child_failed(out);
      out = 3;
    }
    ::close_range(4, ~0U, 0);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    child_failed(out);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return system_text(error);
  }
  return pid;
}

std::string tunnel_exit_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "signal: " + std::to_string(WTERMSIG(wait_status));
  return "exit code: " + std::to_string(WEXITSTATUS(wait_status));
}

void terminate_tunnel_child(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

TextResult<void> ensure_tunnel_process(HostAgentSlot& slot, const std::filesystem::path& program,
                                       std::string_view token) {
  std::lock_guard lock(slot.tunnel_lock);
  std::optional<TunnelProcess> current = std::move(slot.tunnel);
  slot.tunnel.reset();
  if (current && current->tunnel_token == token) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(current->pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      slot.tunnel = std::move(current);
      return {};
    }
    if (r < 0) return Failure{system_text(errno)};
    logging::warn(kTarget, "cloudflared process exited and will be restarted",
                  {{"exit_status", tunnel_exit_status(status)}});
  } else if (current) {
    terminate_tunnel_child(current->pid);
  }
  auto started = start_tunnel_child(program, token);
  if (!started) return Failure{std::move(started).error()};
  slot.tunnel = TunnelProcess{*started, std::string(token)};
  return {};
}

void stop_tunnel_process(HostAgentSlot& slot) {
  std::lock_guard lock(slot.tunnel_lock);
  if (slot.tunnel) terminate_tunnel_child(slot.tunnel->pid);
  slot.tunnel.reset();
}

}  // namespace velmora::app
