// Start-up commands: the backend's start-up state, and starting the backend
// then its database start-up. Both go only to this folder's backend
// (backend_folder.hpp); otherwise they answer its refusal.
#include "desktop/backend_folder.hpp"
#include "desktop/backend_supervision.hpp"
#include "desktop/dispatcher.hpp"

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

}  // namespace

CallOutcome startup_get_state(DesktopRuntimeState& state, const ShellCall&) {
  if (auto refused = backend_refusal(state)) return CallOutcome::resolve(*refused);
  return CallOutcome::resolve(backend_call(state, "GET", "/api/bootstrap/state"));
}

CallOutcome startup_start_host(DesktopRuntimeState& state, const ShellCall&) {
  // This folder's backend left running by the shell's earlier run is used as it is.
  if (!port_serves_this_folder_already(state)) {
    auto started = ensure_backend_started(state);
    if (!started.ok()) return CallOutcome::reject(std::move(started).error());
  }
  if (auto refused = backend_refusal(state)) return CallOutcome::resolve(*refused);
  return CallOutcome::resolve(backend_call(state, "POST", "/api/bootstrap/start"));
}

}  // namespace velmora::desktop
