#include "desktop/backend_supervision.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/json_writer.hpp"
#include "desktop/backend_folder.hpp"
#include "desktop/platform/paths.hpp"
#include "desktop/secrets.hpp"
#include "desktop/shell_log.hpp"

namespace velmora::desktop {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool write_all(int fd, std::string_view data, std::string& error) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "write accepted no bytes";
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// The write end of a pipe whose read end `start` relays to the shell log;
// -1 when there is none.
int relayed_pipe(const std::function<std::shared_ptr<ErrorRelay>(int read_fd)>& start,
                 std::shared_ptr<ErrorRelay>& relay) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  relay = start(ends[0]);
  if (relay) return ends[1];
  ::close(ends[1]);
  return -1;
}

// While the start runs, the page's reads of the start-up state are told so
// (backend_folder.hpp), with the backend's line about its wait.
struct StartNoteScope {
  std::shared_ptr<BackendStartNote> note;
  explicit StartNoteScope(std::shared_ptr<BackendStartNote> n) : note(std::move(n)) {
    std::lock_guard lock(note->mutex);
    note->starting = true;
    note->text.clear();
  }
  ~StartNoteScope() {
    std::lock_guard lock(note->mutex);
    note->starting = false;
    note->text.clear();
  }
};

// The backend's line that it waits for another backend on its folder: a
// WARN line, kept for the page and said on the shell's error output at once.
RelayLineWatch start_wait_watch(std::shared_ptr<BackendStartNote> note) {
  return [note = std::move(note)](std::string_view line) {
    if (!line.starts_with(kBackendFolderWaitPrefix)) return ShellLogLevel::Error;
    {
      std::lock_guard lock(note->mutex);
      if (note->starting) note->text.assign(line);
    }
    std::fprintf(stderr, "velmora-pos-desktop: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    return ShellLogLevel::Warn;
  };
}

}  // namespace

std::string backend_bootstrap_line(std::string_view secret, std::string_view fiscal_password,
                                   const std::vector<std::string>& pending_fiscal_passwords,
                                   std::string_view data_folder, std::string_view frontend_dist,
                                   std::string_view cloudflared, std::string_view control_plane_origin,
                                   std::string_view app_version) {
  boost::json::object frontend;
  frontend["kind"] = "static_export";
  frontend["frontend_dist_path"] = frontend_dist;
  boost::json::object o;
  o["backend_hmac_secret"] = secret;
  o["fiscal_certificate_password"] = fiscal_password;
  if (!pending_fiscal_passwords.empty()) {
    boost::json::array pending;
    for (const auto& password : pending_fiscal_passwords) pending.emplace_back(password);
    o["fiscal_certificate_pending_passwords"] = std::move(pending);
  }
  o["user_data_path"] = data_folder;
  o["frontend_runtime"] = std::move(frontend);
  o["cloudflared_binary_path"] = cloudflared;
  o["control_plane_origin"] = control_plane_origin;
  o["app_version"] = app_version;
  return json::write_ordered(o) + "\n";
}

TextResult<std::unique_ptr<BackendProcess>> start_backend_runtime(DesktopRuntimeState& state) {
  auto resources = platform::resource_folder();
  if (!resources.ok()) return Failure{std::move(resources).error()};
  const fs::path res(resources.value());
  const fs::path runtime = res / "backend-runtime";
  const fs::path program = runtime / "velmora-pos-backend";
  if (!is_file(program)) return Failure{"backend binary not found at " + program.string()};
  auto data = platform::shell_data_folder();
  if (!data.ok()) return Failure{std::move(data).error()};
  const fs::path cloudflared = res / "cloudflared";
  if (!is_file(cloudflared)) return Failure{"cloudflared binary not found at " + cloudflared.string()};
  // Read only: the store is written once the start has read the folder as
  // a shop (startup_commands.cpp), and leaves the folder as it is until then.
  if (!state.folder_in_service.load()) state.credentials->hold_folder(true);
  auto secret = backend_secret_for_start(state);
  if (!secret.ok()) return Failure{std::move(secret).error()};
  auto password = fiscal_password_for_start(*state.credentials);
  if (!password.ok()) return Failure{std::move(password).error()};
  bool pending_unreadable = false;
  auto pending = load_pending_fiscal_certificate_passwords(*state.credentials, &pending_unreadable);
  if (!pending.ok()) return Failure{std::move(pending).error()};
  if (pending_unreadable) {
    write_shell_log_line(state.log_fd, ShellLogLevel::Warn,
                         "the credential entry " + std::string(kPendingFiscalPasswordsEntry) +
                             " does not read as a list of texts: the start takes no pending certificate password "
                             "(the entry is cleared once the shop's start has chosen its certificate)");
  }
  {
    std::lock_guard lock(state.in_service_mutex);
    state.started_pending = pending.value();
    state.started_pending_open = !pending.value().empty() || pending_unreadable;
  }
  const fs::path out = res / "out";
  if (!is_dir(out) || !is_file(out / "index.html")) return Failure{"frontend dist not found at " + out.string()};
  const std::string line = backend_bootstrap_line(secret.value(), password.value(), pending.value(), data.value(),
                                                  out.string(), cloudflared.string(), state.control_plane_origin,
                                                  state.version);

  if (auto holder = probe_port_holder(state, data.value()); holder.port.kind == PortBackend::Kind::Healthy) {
    // No backend of its own starts, so no relayed line tells why: the shell's.
    std::string text = "backend already healthy at " + std::string(kBackendHealthUrl) +
                       other_backend_detail(holder, data.value()) + "; close " + other_backend_to_close(holder) +
                       " before starting the desktop shell";
    write_shell_log_line(state.log_fd, ShellLogLevel::Error, text);
    return Failure{std::move(text)};
  }

  // Its error output (a failure at start names its cause there) reaches the
  // log as lines of the log's own format, and the last one names the cause;
  // its output reaches the log through the shell too, so the log is rotated
  // while it runs.
  std::shared_ptr<ErrorRelay> relay;
  std::shared_ptr<ErrorRelay> output_relay;
  const int log_fd = state.log_fd;
  const int errors = relayed_pipe(
      [&](int fd) { return relay_errors_to_shell_log(fd, log_fd, start_wait_watch(state.backend_start)); }, relay);
  const int output = relayed_pipe([&](int fd) { return relay_output_to_shell_log(fd, log_fd); }, output_relay);
  platform::SpawnSpec spec{program.string(), {}, output >= 0 ? output : state.log_fd,
                           errors >= 0 ? errors : state.log_fd};
  auto child = platform::spawn_child(spec);
  if (errors >= 0) ::close(errors);
  if (output >= 0) ::close(output);
  if (!child.ok()) return Failure{std::move(child).error()};
  auto process = std::make_unique<BackendProcess>();
  process->pid = child.value().pid;
  process->output = std::move(output_relay);
  int stdin_fd = child.value().stdin_fd;
  auto fail = [&](std::string text) -> TextResult<std::unique_ptr<BackendProcess>> {
    if (stdin_fd >= 0) ::close(stdin_fd);
    platform::kill_child_group(process->pid);
    return Failure{std::move(text)};
  };
  if (stdin_fd < 0) return fail("backend stdin unavailable");
  std::string write_error;
  if (!write_all(stdin_fd, line, write_error)) return fail(write_error);

  // VELMORA_DESKTOP_BACKEND_START_LIMIT_S shortens the limit for tests.
  auto limit = std::chrono::seconds(kBackendStartLimit);
  if (auto v = platform::env_text("VELMORA_DESKTOP_BACKEND_START_LIMIT_S"); !v.empty()) limit = std::chrono::seconds(std::atoi(v.c_str()));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto st = platform::poll_child(process->pid);
    if (st.state == platform::ChildState::Failed) return fail(st.text);
    if (st.state == platform::ChildState::Exited) {
      ::close(stdin_fd);
      ::kill(-process->pid, SIGKILL);
      std::string text = "backend exited before becoming healthy at " + std::string(kBackendHealthUrl) + ": " + st.text;
      if (relay) {
        if (auto cause = last_relayed_line(*relay, kBackendErrorsEndWait); !cause.empty()) text += " (" + cause + ")";
      }
      return Failure{std::move(text)};
    }
    // Healthy, serving this folder and taking this shell's signed calls:
    // another folder's backend that holds the port meanwhile is not this one
    // (which then ends, the port held), nor is one of this folder started
    // with another secret (this one then waits for the folder).
    if (probe_port_holder(state, data.value()).usable()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("backend did not become healthy at " + std::string(kBackendHealthUrl) + " within " +
                  std::to_string(limit.count()) + " s");
    }
    std::this_thread::sleep_for(kHealthPollInterval);
  }
  process->stdin_fd = stdin_fd;
  return process;
}

std::string backend_ended_locked(BackendProcess& b, const platform::ChildStatus& status) {
  const pid_t pid = b.pid;
  // The group may still hold what it started.
  if (pid > 0 && status.state == platform::ChildState::Exited) ::kill(-pid, SIGKILL);
  b.pid = -1;
  const std::string how = status.state == platform::ChildState::Exited ? platform::child_end_text(status) : status.text;
  if (b.stopping.load()) return "backend stopped (pid " + std::to_string(pid) + "): " + how;
  return "backend ended while the shell runs (pid " + std::to_string(pid) + "): " + how;
}

void log_backend_end(BackendProcess& b, int log_fd, std::string_view text) {
  // After its last lines.
  if (b.output) last_relayed_line(*b.output, kBackendErrorsEndWait);
  write_shell_log_line(log_fd, b.stopping.load() ? ShellLogLevel::Info : ShellLogLevel::Error, text);
  b.end_logged.store(true);
}

namespace {

// Waits for the backend's end without reaping it, then reaps it under the
// child lock, unless the exit-time stop did first.
void watch_backend_end(std::shared_ptr<BackendProcess> b, int log_fd) {
  pid_t pid;
  {
    std::lock_guard lock(b->child_mutex);
    pid = b->pid;
  }
  if (pid <= 0) return;
  std::thread([b = std::move(b), pid, log_fd] {
    if (!platform::wait_child_ended(pid)) return;
    std::string text;
    {
      std::lock_guard lock(b->child_mutex);
      if (b->pid != pid) return;
      auto st = platform::poll_child(pid);
      if (st.state == platform::ChildState::Running) return;
      text = backend_ended_locked(*b, st);
    }
    log_backend_end(*b, log_fd, text);
  }).detach();
}

}  // namespace

TextResult<void> ensure_backend_started(DesktopRuntimeState& state) {
  if (state.backend.load()) return {};
  std::lock_guard permit(state.backend_permit);
  if (state.backend.load()) return {};
  StartNoteScope note(state.backend_start);
  auto started = start_backend_runtime(state);
  if (!started.ok()) return Failure{std::move(started).error()};
  state.backend_owner = std::move(started).value();
  state.backend.store(state.backend_owner.get());
  watch_backend_end(state.backend_owner, state.log_fd);
  return {};
}

}  // namespace velmora::desktop
