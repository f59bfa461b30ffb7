#pragma once

// The host agent's HTTPS client of the control plane: lease, heartbeat,
// command claim and status sync over one libcurl handle.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/host_agent/host_agent_records.hpp"
#include "base/error.hpp"

namespace velmora::app {

// Largest reply body read; a longer one fails the request.
inline constexpr std::size_t kControlPlaneMaxReplyBytes = 1 << 20;

struct ControlPlaneTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds request{30'000};
};

// A reply as it came: status and body.
struct ControlPlaneReply {
  long status = 0;
  std::string body;
};

// "<code>: <message>" of the reply's error, else the text naming the status.
std::string control_plane_error_from_status(const std::optional<ControlPlaneError>& error, long status);

// Reads a reply of a request whose payload is Data: the data when present,
// else the error text. `none_on_200` makes a 200 reply without data "no
// payload" (the command queue is empty).
template <class Data>
TextResult<std::optional<Data>> read_control_plane_reply(const ControlPlaneReply& reply, bool none_on_200 = false) {
  auto envelope = read_control_plane_envelope<Data>(reply.body);
  if (!envelope) return "error decoding response body: " + envelope.error();
  if (envelope->data) return std::optional<Data>(std::move(*envelope->data));
  if (none_on_200 && reply.status == 200) return std::optional<Data>();
  return control_plane_error_from_status(envelope->error, reply.status);
}

class ControlPlaneClient {
 public:
  // `origin` is the start-up setting, used unchanged before each path. A
  // set `stop` ends a request in flight within a tenth of a second. The PEM
  // file named by VELMORA_CONTROL_PLANE_CA_FILE is trusted beside the
  // system's certificates.
  ControlPlaneClient(std::string origin, ControlPlaneTimeouts timeouts, const std::atomic<bool>* stop);
  ~ControlPlaneClient();
  ControlPlaneClient(const ControlPlaneClient&) = delete;
  ControlPlaneClient& operator=(const ControlPlaneClient&) = delete;

  TextResult<HostLeaseData> request_host_lease(const HostLeaseRequest& body);
  TextResult<HostHeartbeatData> send_host_heartbeat(const HostHeartbeatRequest& body);
  // A command, or none when the queue is empty.
  TextResult<std::optional<HostCommandData>> claim_next_host_command(std::string_view terminal_id,
                                                                     std::string_view host_auth_token);
  TextResult<HostSyncData> sync_host_state(std::string_view terminal_id, const HostSyncRequest& body);

  // One exchange: a POST when `body` is given, else a GET.
  TextResult<ControlPlaneReply> exchange(std::string_view path, const std::optional<std::string>& body,
                                         std::optional<std::string_view> host_auth_token = std::nullopt);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string origin_;
  ControlPlaneTimeouts timeouts_;
  std::string ca_file_;
  const std::atomic<bool>* stop_;
};

}  // namespace velmora::app
