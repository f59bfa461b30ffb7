/*
 * Decides whether the page's calls may go to whatever answers on the fixed backend port. A health
 * probe sorts the answer into absent, unhealthy or healthy and picks out the folder it names; only
 * when that is this shell's folder does a signed probe follow, and both results travel together in
 * a PortHolder. The refusal logic turns that into an error envelope or into nothing, after it has
 * looked at the shell's own start and its own child, whose state is read under their mutexes. No
 * probe result is kept, so each decision that needs the port asks it again.
 */
#include "desktop/backend_folder.hpp"

#include <sys/stat.h>

#include <boost/json/parse.hpp>

#include "base/desktop_signature.hpp"
#include "desktop/backend_supervision.hpp"
#include "desktop/origin.hpp"
#include "desktop/platform/paths.hpp"
#include "desktop/secrets.hpp"

namespace velmora::desktop {

namespace {

// The folder a health answer names: {"data":{"data_folder":"…",…},…}.
std::optional<std::string> named_folder(std::string_view body) {
  // With an error code the parser reports malformed text instead of throwing, so a body that is no
  // JSON simply names no folder.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* data = v.get_object().if_contains("data");
  if (!data || !data->is_object()) return std::nullopt;
  const auto* folder = data->get_object().if_contains("data_folder");
  if (!folder || !folder->is_string() || folder->get_string().empty()) return std::nullopt;
  return std::string(folder->get_string());
}

// A backend object may outlive its process, so the pointer alone does not count as running; the
// pid is read under the child mutex and must be above 0.
bool own_backend_runs(DesktopRuntimeState& state) {
  BackendProcess* b = state.backend.load();
  if (!b) return false;
  std::lock_guard lock(b->child_mutex);
  return b->pid > 0;
}

// Returns a copy of the text made under the lock, so the caller can use it after the start has
// moved on. The general sentence serves until the start has something of its own to say.
std::optional<std::string> start_in_progress(DesktopRuntimeState& state) {
  std::lock_guard lock(state.backend_start->mutex);
  if (!state.backend_start->starting) return std::nullopt;
  if (!state.backend_start->text.empty()) return state.backend_start->text;
  return std::string("the backend of this window is starting");
}

}  // namespace

// The same limit bounds the connection and the whole request, so a silent server holds up a page
// call for a limited time.
HttpSettings health_probe_settings(const DesktopRuntimeState& state) {
  HttpSettings s;
  s.request_timeout = kHealthProbeTimeout;
  s.connect_timeout = kHealthProbeTimeout;
  s.ca_file = state.backend_http.ca_file;
  return s;
}

PortBackend probe_port_backend(const HttpSettings& settings) {
  auto r = http_request(settings, HttpRequest{"GET", std::string(kBackendFolderHealthUrl), {}, std::nullopt});
  PortBackend out;
  if (!r.ok()) {
    out.text = r.error().text;
    // Something answered, but not as a backend does.
    if (r.error().kind != HttpFailure::Send) out.kind = PortBackend::Kind::Unhealthy;
    return out;
  }
  // Any 2xx status is healthy, even a 204 without a body, which then names no folder. A redirect
  // such as 302 is unhealthy.
  if (r.value().status < 200 || r.value().status > 299) {
    out.kind = PortBackend::Kind::Unhealthy;
    out.text = "status " + std::to_string(r.value().status);
    return out;
  }
  out.kind = PortBackend::Kind::Healthy;
  out.data_folder = named_folder(r.value().body);
  return out;
}

// stat follows symbolic links, so a link to the folder equals the folder, while a copy has another
// inode and does not. Checking one side for being a directory is enough once both are the same
// inode.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool serves_folder(const PortBackend& port, const std::string& folder) {
  return port.kind == PortBackend::Kind::Healthy && port.data_folder && same_folder(*port.data_folder, folder);
}

SignedCalls probe_signed_calls(DesktopRuntimeState& state) {
  // Only read: a secret made now is one no running backend holds.
  const std::string secret = known_backend_secret(state);
  if (secret.empty()) {
    return {SignedCalls::Kind::Refused, "this window holds no backend secret: none is stored, or its store cannot be read"};
  }
  // The signature is made over these bytes and the same bytes are sent; building the body twice
  // could make the two differ.
  const std::string body(kSignedProbeBody);
  HttpRequest rq{"POST", std::string(kBackendOrigin) + std::string(kSignedProbePath), {}, body};
  rq.headers.emplace_back(std::string(kDesktopSignatureHeader), sign_desktop_request(secret, kSignedProbePath, body));
  rq.headers.emplace_back("Content-Type", "application/json");
  auto r = http_request(health_probe_settings(state), rq);
  // A failed request proves nothing about the secret, so it is Unknown rather than Refused.
  // Neither makes the backend usable.
  if (!r.ok()) return {SignedCalls::Kind::Unknown, "no answer to a signed call: " + r.error().text};
  const int status = r.value().status;
  // A body that is no envelope leaves the code empty: a 500 with an empty body ends as "it answers
  // a signed call with status 500".
  auto e = read_envelope(r.value().body);
  const std::string code = e.ok() && e.value().error ? e.value().error->code : std::string();
  // Status and code must both match, because a bare 400 could come from a server that never
  // checked the signature.
  if (status == 400 && code == "INVALID_INPUT") return {SignedCalls::Kind::Taken, {}};
  if (status == 403 && code == "FORBIDDEN") {
    return {SignedCalls::Kind::Refused,
            "it answers them 403 FORBIDDEN: it was started with another secret, as scripts/run-backend.sh starts it"};
  }
  return {SignedCalls::Kind::Unknown, "it answers a signed call with status " + std::to_string(status) +
                                          (code.empty() ? std::string() : " " + code)};
}

// The signed call goes out only after the folder has matched. PortHolder::own_folder() relies on
// this: it reads the mere presence of signed_calls as a match.
PortHolder probe_port_holder(DesktopRuntimeState& state, const std::string& own_folder) {
  PortHolder holder{probe_port_backend(health_probe_settings(state)), std::nullopt};
  if (serves_folder(holder.port, own_folder)) holder.signed_calls = probe_signed_calls(state);
  return holder;
}

std::string other_backend_detail(const PortHolder& holder, const std::string& own_folder) {
  const PortBackend& port = holder.port;
  if (holder.own_folder() && !holder.usable()) {
    return ", serving this window's data folder " + *port.data_folder + " but not taking this window's signed calls (" +
           holder.signed_calls->text + ")";
  }
  // An unusable holder of this folder has already left through the branch above, so no reason is
  // given here.
  if (port.data_folder && same_folder(*port.data_folder, own_folder))
    return ", serving this window's data folder " + *port.data_folder;
  if (port.data_folder) return ", serving the data folder " + *port.data_folder + ", not this window's " + own_folder;
  return ", which does not say which data folder it serves (this window's is " + own_folder + ")";
}

std::string other_backend_to_close(const PortHolder& holder) {
  if (holder.own_folder() && !holder.usable()) return "the existing velmora-pos backend (stop scripts/run-backend.sh)";
  return "the existing velmora-pos backend";
}

namespace {

// The order of the checks carries the result: a start in progress comes before the running child,
// and a running child ends the matter without any probe. no_backend_refused decides only what
// happens when no healthy backend answers.
std::optional<Envelope> refusal(DesktopRuntimeState& state, bool no_backend_refused) {
  // This shell's own start, not yet done, says what it waits for: its child
  // runs, but what holds the port may be another folder's backend.
  if (auto starting = start_in_progress(state)) return backend_not_ready_error(*starting);
  if (own_backend_runs(state)) return std::nullopt;
  auto own = platform::shell_data_folder();
  if (!own.ok()) return backend_not_ready_error(std::move(own).error());
  const PortHolder holder = probe_port_holder(state, own.value());
  const PortBackend& port = holder.port;
  if (holder.usable()) return std::nullopt;
  // For a download an absent or unhealthy port is let through here, so the request goes out and
  // its own error reaches the page.
  if (port.kind != PortBackend::Kind::Healthy && !no_backend_refused) return std::nullopt;
  if (port.kind == PortBackend::Kind::Absent) return backend_not_ready_error(port.text);
  if (port.kind == PortBackend::Kind::Unhealthy) {
    return backend_not_ready_error("the server at " + std::string(kBackendOrigin) + " is no healthy backend (" +
                                   port.text + "): this window sends it nothing");
  }
  // From here on the backend is healthy but not usable. With a matching folder the secret is the
  // obstacle, otherwise the folder is, and the advice on what to close differs accordingly.
  if (holder.own_folder()) {
    return backend_not_ready_error("another backend holds " + std::string(kBackendOrigin) +
                                   other_backend_detail(holder, own.value()) + ": this window sends it nothing; close " +
                                   other_backend_to_close(holder) + ", then start this window again");
  }
  return backend_not_ready_error("another backend holds " + std::string(kBackendOrigin) +
                                 other_backend_detail(holder, own.value()) +
                                 ": this window sends it nothing; close that folder's window or backend, then "
                                 "start this window again");
}

}  // namespace

std::optional<Envelope> backend_refusal(DesktopRuntimeState& state) { return refusal(state, true); }

std::optional<Envelope> local_download_refusal(DesktopRuntimeState& state) { return refusal(state, false); }

bool port_serves_this_folder_already(DesktopRuntimeState& state) {
  // Once a backend object is set the answer is no, even if its process has ended;
  // own_backend_runs, by contrast, also looks at the pid.
  if (state.backend.load()) return false;
  auto own = platform::shell_data_folder();
  return own.ok() && probe_port_holder(state, own.value()).usable();
}

}  // namespace velmora::desktop
