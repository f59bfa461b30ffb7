/*
 * Carries out the sub-terminal commands: resolving an API key to a host through the control plane,
 * probing a host's health and activating a terminal on it. Each command decodes its payload first
 * and rejects the call if that fails; later failures come back as resolved error envelopes.
 * Resolution also saves the host's origin in the shell's data folder, where read_host_origin finds
 * it again.
 */
#include "desktop/terminal_connection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/origin.hpp"
#include "desktop/platform/paths.hpp"

namespace velmora::desktop {

namespace {

struct TerminalDiagnosticsPayload {
  std::string target_origin;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(TerminalDiagnosticsPayload, (), (target_origin))

struct TerminalActivationBody {
  std::string api_key;
  std::string device_uuid;
  std::string language;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(TerminalActivationBody, (), (api_key, device_uuid, language))

struct TerminalActivationPayload {
  std::string target_origin;
  TerminalActivationBody body;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(TerminalActivationPayload, (), (target_origin, body))

struct TerminalActivationData {
  std::string api_key;
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  std::string app_version;
  std::string language;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(TerminalActivationData, (),
                    (api_key, tax_id, store_type, location_name, terminal_id, terminal_name, app_version, language))

Envelope invalid_origin(std::string text) { return coded_error("INVALID_TARGET_ORIGIN", std::move(text), 400); }

HttpRequest post_json(std::string url, std::string body) {
  return HttpRequest{"POST", std::move(url), {{"Content-Type", "application/json"}}, std::move(body)};
}

}  // namespace

// The request goes to the control plane origin held in the state, while the other commands take
// their target from the payload. An origin that gives no URL is answered with status 400 before
// anything is sent.
Envelope request_connection_resolution(const DesktopRuntimeState& state, const std::string& api_key) {
  auto url = build_target_url(state.control_plane_origin, "/v1/edge/connection-resolutions");
  if (!url.ok()) return invalid_origin(url.error());
  std::string body = json::write_ordered(json::encode(TerminalConnectionResolutionPayload{api_key}));
  return read_peer_answer<TerminalConnectionResolutionData>(
      http_request(state.terminal_http, post_json(url.value(), std::move(body))));
}

// Writes a .tmp file beside the target and renames it over host-origin. The rename replaces the
// file in one step, so a reader meets the old origin or the new one, and a failure leaves the
// earlier file in place.
TextResult<void> store_host_origin(std::string_view origin) {
  auto dir = platform::shell_data_folder();
  if (!dir.ok()) return Failure{std::move(dir).error()};
  const std::string path = dir.value() + "/host-origin";
  const std::string tmp = path + ".tmp";
  // O_TRUNC clears what an interrupted earlier write may have left in the temporary file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{std::string(std::strerror(errno))};
  bool ok = ::write(fd, origin.data(), origin.size()) == static_cast<ssize_t>(origin.size());
  // close and unlink may change errno, so the write's value is kept first; if the write succeeded
  // and the rename failed, the rename's value replaces it.
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) e = errno;
    ::unlink(tmp.c_str());
    return Failure{std::string(std::strerror(e))};
  }
  return {};
}

// Gives nothing when the folder, the file or valid UTF-8 is lacking. The text is returned as
// stored, neither trimmed nor checked to be an origin.
std::optional<std::string> read_host_origin() {
  auto dir = platform::shell_data_folder();
  if (!dir.ok()) return std::nullopt;
  std::ifstream in(dir.value() + "/host-origin", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

CallOutcome resolve_sub_terminal_connection(DesktopRuntimeState& state, const ShellCall& call) {
  auto payload = command_arg<TerminalConnectionResolutionPayload>(call, "payload");
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  Envelope e = request_connection_resolution(state, payload.value().api_key);
  // Only an answer with data reaches the store. If saving fails, a 500 error replaces the control
  // plane's answer, so a resolved success means the origin was also written.
  if (!e.data.is_null()) {
    std::string origin(e.data.get_object().at("target_origin").get_string());
    auto stored = store_host_origin(origin);
    if (!stored.ok()) return CallOutcome::resolve(command_failed_error(stored.error(), 500));
  }
  return CallOutcome::resolve(e);
}

CallOutcome diagnose_sub_terminal_connection(DesktopRuntimeState& state, const ShellCall& call) {
  auto payload = command_arg<TerminalDiagnosticsPayload>(call, "payload");
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  auto url = build_target_url(payload.value().target_origin, "/health");
  if (!url.ok()) return CallOutcome::resolve(invalid_origin(url.error()));
  auto r = http_request(state.terminal_http, HttpRequest{"GET", url.value(), {}, std::nullopt});
  // The answer is its status line: a body that fails after it changes nothing.
  if (!r.ok() && r.error().status == 0)
    return CallOutcome::resolve(coded_error("HOST_UNAVAILABLE", r.error().text, 503));
  // A failure with status 0 has returned above, so a status line did arrive. A host that sends 200
  // and then breaks off counts as reachable; a 404 gives "host returned 404" with status 404.
  const int status = r.ok() ? r.value().status : r.error().status;
  if (status < 200 || status > 299)
    return CallOutcome::resolve(coded_error("HOST_UNAVAILABLE", "host returned " + std::to_string(status), status));
  boost::json::object data;
  // Echoes the origin as the caller sent it, not the URL built from it.
  data["target_origin"] = payload.value().target_origin;
  data["reachable"] = true;
  return CallOutcome::resolve(ok_envelope(std::move(data)));
}

CallOutcome activate_sub_terminal(DesktopRuntimeState& state, const ShellCall& call) {
  auto payload = command_arg<TerminalActivationPayload>(call, "payload");
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  auto url = build_target_url(payload.value().target_origin, "/api/terminals/activate");
  if (!url.ok()) return CallOutcome::resolve(invalid_origin(url.error()));
  // The body is encoded anew from the decoded record, so the host receives just its three members,
  // whatever else the caller's payload held.
  std::string body = json::write_ordered(json::encode(payload.value().body));
  return CallOutcome::resolve(read_peer_answer<TerminalActivationData>(
      http_request(state.terminal_http, post_json(url.value(), std::move(body)))));
}

}  // namespace velmora::desktop
