/*
 * Builds the record the shell's commands share and takes its running parts down at the exit.
 * Settings come from the environment first and fall back to the application context or a built-in
 * default, an empty text counting as unset. At the exit the card terminal and the keyring waits
 * are ended before the backend is stopped. The backend's child is shared with a watch that may
 * reap it at the same time, so its pid is used only under `child_mutex`, and whichever side reaps
 * it writes the log line of its end.
 */
#include "desktop/runtime_state.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <thread>

#include "desktop/application_context.hpp"
#include "desktop/backend_supervision.hpp"
#include "desktop/card_terminal.hpp"
#include "desktop/platform/paths.hpp"
#include "desktop/shell_log.hpp"

#ifndef VELMORA_CONTROL_PLANE_ORIGIN_DEFAULT
// Applies only when the build defines no origin of its own.
#define VELMORA_CONTROL_PLANE_ORIGIN_DEFAULT "https://control.velmora.es"
#endif

namespace velmora::desktop {

std::unique_ptr<DesktopRuntimeState> create_desktop_runtime_state(const ApplicationContext& context,
                                                                  std::string local_entry_origin, int log_fd,
                                                                  platform::WindowHost* windows) {
  auto s = std::make_unique<DesktopRuntimeState>();
  s->control_plane_origin = platform::env_text("VELMORA_CONTROL_PLANE_ORIGIN");
  if (s->control_plane_origin.empty()) s->control_plane_origin = VELMORA_CONTROL_PLANE_ORIGIN_DEFAULT;
  s->local_entry_origin = std::move(local_entry_origin);
  std::string ca = platform::env_text("VELMORA_DESKTOP_CA_FILE");
  s->backend_http.ca_file = ca;
  s->terminal_http = HttpSettings{std::chrono::seconds(30), std::chrono::seconds(10), std::chrono::seconds(0), ca};
  s->version = context.config.version;
  std::string endpoint = platform::env_text("VELMORA_DESKTOP_UPDATE_ENDPOINT");
  // A JSON list in the override gives the list as configured.
  if (endpoint.empty()) {
    s->updater.endpoints = context.updater_endpoints();
  } else if (endpoint.front() == '[') {
    boost::json::error_code ec;
    s->updater.endpoints = boost::json::parse(endpoint, ec);
    // A text that starts as a list but does not parse, such as ["a" without its end, is kept as a
    // plain string.
    if (ec) s->updater.endpoints = endpoint;
  } else {
    s->updater.endpoints = boost::json::array{boost::json::value(endpoint)};
  }
  // An endpoint from the environment turns the updater on even when the application configures no
  // such plugin.
  s->updater.present = !endpoint.empty() || context.config.plugin("updater") != nullptr;
  s->updater.pubkey = platform::env_text("VELMORA_DESKTOP_UPDATE_PUBKEY");
  if (s->updater.pubkey.empty()) s->updater.pubkey = context.updater_pubkey();
  s->log_fd = log_fd;
  s->credentials = platform::system_credential_store();
  // Borrowed, not owned: the window host has to outlive its use through this record.
  s->windows = windows;
  return s;
}

void stop_card_terminal_at_exit(DesktopRuntimeState& state) { card_terminal_client(state).stop(state.log_fd); }

void tell_keyring_waits(DesktopRuntimeState& state, std::function<void(bool waiting)> show) {
  if (!state.credentials) return;
  const int log_fd = state.log_fd;
  // Captures the descriptor and `show` by value and not `state`, so the notice does not depend on
  // the record's lifetime.
  state.credentials->set_wait_notice([log_fd, show = std::move(show)](platform::KeyringWait wait) {
    if (wait == platform::KeyringWait::DialogNotShown) {
      write_shell_log_warning(log_fd, std::string(kKeyringDialogNotShownText));
      // Returns before `show`: this notice is neither the begin nor the end of a wait.
      return;
    }
    const bool waiting = wait == platform::KeyringWait::Begins;
    if (waiting) {
      write_shell_log_warning(log_fd, "waiting for the system keyring: " + std::string(kKeyringWaitText));
    } else {
      write_shell_log_line(log_fd, ShellLogLevel::Info,
                           wait == platform::KeyringWait::Ends ? "the wait for the system keyring ended"
                                                               : "the wait for the system keyring ended at the exit");
    }
    if (show) show(waiting);
  });
}

void end_keyring_waits_at_exit(DesktopRuntimeState& state) {
  if (state.credentials) state.credentials->end_waits();
}

void shutdown_desktop_runtime(DesktopRuntimeState& state) {
  // Null when no card command has run.
  if (state.card_terminal) state.card_terminal->stop(state.log_fd);
  BackendProcess* b = state.backend.load();
  if (!b) return;
  // Set before the input closes, so that whoever sees the backend end because of it already finds
  // the flag.
  b->stopping.store(true);
  {
    std::lock_guard lock(b->stdin_mutex);
    if (b->stdin_fd >= 0) {
      ::close(b->stdin_fd);
      // Makes a second call skip the close; the old number might by then belong to another open
      // file.
      b->stdin_fd = -1;
    }
  }
  // The watch of its end may reap it first: the lock is taken per check.
  std::string ended;
  bool reaped_here = false;
  // Up to 100 polls 50 ms apart, about five seconds. The sleep is outside the lock so the watch
  // can reap meanwhile.
  for (int i = 0; i < 100 && !reaped_here; ++i) {
    {
      std::lock_guard lock(b->child_mutex);
      // The watch has already reaped it, so `reaped_here` stays false and the log line is left to
      // the watch.
      if (b->pid <= 0) break;
      auto st = platform::poll_child(b->pid);
      if (st.state != platform::ChildState::Running) {
        ended = backend_ended_locked(*b, st);
        reaped_here = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Also reached when the watch was first, so the pid is tested again under the lock; holding it
  // through the kill keeps the pid from being reaped and reused in between.
  if (!reaped_here) {
    std::lock_guard lock(b->child_mutex);
    // Left to the job: the group ends now, as it would with the shell.
    if (b->pid > 0) {
      auto st = platform::kill_child_group(b->pid);
      ended = backend_ended_locked(*b, st);
      reaped_here = true;
    }
  }
  // Its last lines reach the log before the shell ends.
  if (reaped_here) {
    log_backend_end(*b, state.log_fd, ended);
  } else {
    // Reaped by the watch of its end, whose line comes after the output.
    const auto until = std::chrono::steady_clock::now() + kBackendErrorsEndWait + std::chrono::milliseconds(500);
    // Bounded, so the exit goes on even if the watch never sets the flag.
    while (!b->end_logged.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmora::desktop
