#pragma once

// Secondary terminals: resolving the host through the control plane, its
// health check, activation, and the cached host origin.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "desktop/envelope.hpp"
#include "desktop/runtime_state.hpp"

namespace velmora::desktop {

struct TerminalConnectionResolutionPayload {
  std::string api_key;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(TerminalConnectionResolutionPayload, (), (api_key))

struct TerminalConnectionResolutionData {
  std::string target_origin;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(TerminalConnectionResolutionData, (), (target_origin))

// Relays a peer's answer: NETWORK_UNAVAILABLE when none came, COMMAND_FAILED
// with its status when its body is unreadable (also a time-out while it is
// read), the peer's error with its status filled in.
template <class T>
Envelope read_peer_answer(const Result<HttpResponse, HttpError>& r) {
  if (!r.ok()) {
    // A time-out after the status line came is a body that could not be read.
    if (r.error().kind == HttpFailure::Send && r.error().status == 0)
      return coded_error("NETWORK_UNAVAILABLE", r.error().text, 503);
    return command_failed_error(r.error().text, r.error().status);
  }
  auto e = read_envelope_of<T>(r.value().body);
  if (!e.ok()) return command_failed_error("error decoding response body", r.value().status);
  fill_status(e.value(), r.value().status);
  return std::move(e).value();
}

Envelope request_connection_resolution(const DesktopRuntimeState& state, const std::string& api_key);

// The host-origin file in the data folder.
TextResult<void> store_host_origin(std::string_view origin);
std::optional<std::string> read_host_origin();

}  // namespace velmora::desktop
