// Start-up commands: the backend's start-up state, and starting the backend
// then its database start-up. Both go only to this folder's backend
// (backend_folder.hpp); otherwise they answer its refusal.
#include "desktop/backend_folder.hpp"
#include "desktop/backend_supervision.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/platform/kept_keyring.hpp"
#include "desktop/secrets.hpp"
#include "desktop/shell_log.hpp"

namespace velmora::desktop {

namespace {

// Bootstrap requests are bounded; a time-out answers like a send failure.
HttpSettings bootstrap_settings(const DesktopRuntimeState& state) {
  HttpSettings s = state.backend_http;
  s.request_timeout = std::chrono::seconds(30);
  return s;
}

Envelope read_backend_envelope(const HttpResponse& response) {
  auto e = read_envelope(response.body);
  if (!e.ok()) return command_failed_error(std::move(e).error(), response.status);
  fill_status(e.value(), response.status);
  return std::move(e).value();
}

Envelope backend_call(DesktopRuntimeState& state, const char* method, std::string_view path) {
  HttpRequest rq{method, state.backend_origin + std::string(path), {}, std::nullopt};
  if (std::string_view(method) == "POST") rq.body = std::string();
  auto r = http_request(bootstrap_settings(state), rq);
  if (!r.ok()) {
    if (r.error().kind == HttpFailure::Send) return backend_not_ready_error(r.error().text);
    return command_failed_error(r.error().text, r.error().status);
  }
  return read_backend_envelope(r.value());
}

std::string phase_of(const Envelope& e) {
  if (e.error || !e.data.is_object()) return {};
  const auto* phase = e.data.as_object().if_contains("phase");
  return phase && phase->is_string() ? std::string(phase->as_string()) : std::string();
}

}  // namespace

void note_startup_state(DesktopRuntimeState& state, const Envelope& e) {
  const std::string phase = phase_of(e);
  if (phase.empty()) return;
  {
    std::lock_guard lock(state.in_service_mutex);
    state.last_startup_phase = phase;
  }
  if (phase != "login" && phase != "needs_init") return;
  {
    std::lock_guard lock(state.in_service_mutex);
    if (!state.folder_in_service.load()) {
      // Before the store's first write: its keyring, staged until now, into the folder.
      if (auto kept = platform::keep_staged_keyring(); !kept.ok()) {
        write_shell_log_line(state.log_fd, ShellLogLevel::Warn,
                             "the keyring could not be kept in the data folder (" + kept.error() +
                                 "): this session keeps the shell's secrets in a keyring of its own, until it ends");
      }
      state.credentials->hold_folder(false);
      if (auto kept = keep_started_secret(state); !kept.ok()) {
        write_shell_log_line(state.log_fd, ShellLogLevel::Warn,
                             "the backend secret could not be stored: " + kept.error());
      }
      // The older password entry moves to the current one, as a read of it does.
      if (auto moved = load_fiscal_certificate_password(*state.credentials); !moved.ok()) {
        write_shell_log_line(state.log_fd, ShellLogLevel::Warn,
                             "the certificate password could not be read: " + moved.error());
      }
      state.folder_in_service.store(true);
    }
  }
  if (phase == "login") settle_started_pending_passwords(state);
}

std::optional<Envelope> folder_not_in_service(DesktopRuntimeState& state) {
  if (state.folder_in_service.load()) return std::nullopt;
  {
    // No start-up state relayed yet (a backend driven without the page's start): as before.
    std::lock_guard lock(state.in_service_mutex);
    if (state.last_startup_phase.empty()) return std::nullopt;
  }
  Envelope e = backend_call(state, "GET", "/api/bootstrap/state");
  note_startup_state(state, e);
  if (state.folder_in_service.load()) return std::nullopt;
  const std::string phase = phase_of(e);
  return backend_not_ready_error("the backend's start has not read this data folder as a shop" +
                                 (phase.empty() ? std::string() : " (start-up phase " + phase + ")") +
                                 ": nothing is kept for it yet");
}

CallOutcome startup_get_state(DesktopRuntimeState& state, const ShellCall&) {
  if (auto refused = backend_refusal(state)) return CallOutcome::resolve(*refused);
  Envelope e = backend_call(state, "GET", "/api/bootstrap/state");
  note_startup_state(state, e);
  return CallOutcome::resolve(e);
}

CallOutcome startup_start_host(DesktopRuntimeState& state, const ShellCall&) {
  // This folder's backend left running by the shell's earlier run is used as it is.
  if (!port_serves_this_folder_already(state)) {
    auto started = ensure_backend_started(state);
    if (!started.ok()) return CallOutcome::reject(std::move(started).error());
  }
  if (auto refused = backend_refusal(state)) return CallOutcome::resolve(*refused);
  Envelope e = backend_call(state, "POST", "/api/bootstrap/start");
  note_startup_state(state, e);
  return CallOutcome::resolve(e);
}

}  // namespace velmora::desktop
