#pragma once

// What the host agent uses of the running backend: its loop's slot, the
// database and the services it calls back.

#include <boost/asio/awaitable.hpp>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/db_gates.hpp"

namespace velmora::app {

// The running tunnel child and the token it was started with.
struct TunnelProcess {
  pid_t pid = -1;
  std::string tunnel_token;
};

// What the host agent's loop shares with its stop and the tunnel's owner.
struct HostAgentSlot {
  std::atomic<bool> stop{false};  // set by the loop's stop; ends a request in flight
  // Used by the agent thread only: the child dies with the thread that made it.
  std::mutex tunnel_lock;
  std::optional<TunnelProcess> tunnel;
};

// The backend as the agent sees it, filled by the start-up; `keep_alive`
// holds the state the pointers lead into.
struct HostAgentHost {
  std::shared_ptr<const void> keep_alive;
  db::DatabaseGates* database = nullptr;
  HostAgentSlot* slot = nullptr;
  std::string control_plane_origin;
  std::string app_version;
  std::filesystem::path cloudflared_binary_path;
  // Publishes a checked public origin for the pages.
  std::function<void(std::string origin)> publish_public_origin;
  // Closes the open channels of terminals whose credentials ended (1008).
  std::function<void(const std::string& tax_id, std::vector<std::string> terminal_ids)> end_terminal_channels;
};

}  // namespace velmora::app
