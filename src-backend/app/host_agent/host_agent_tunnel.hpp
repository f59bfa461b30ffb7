#pragma once

// The tunnel program as a child of the host agent's thread: started with
// the lease's token, restarted when it has ended, replaced when the token
// changes, and killed by the kernel when that thread ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/host_agent/host_agent_host.hpp"
#include "base/error.hpp"

namespace velmora::app {

// How long a terminated child may take before it is killed.
inline constexpr std::chrono::seconds kTunnelStopGrace{5};

// Starts `program` with the arguments tunnel, run, --token, token; standard
// streams on /dev/null, no other descriptor, no VELMORA_* variable. The
// child is killed when the calling thread ends. The error is the system's
// text when the program cannot be started.
TextResult<pid_t> start_tunnel_child(const std::filesystem::path& program, std::string_view token);

// "exit code: N" or "signal: N" of a wait status.
std::string tunnel_exit_status(int wait_status);

// SIGTERM, up to `grace` for the end, then SIGKILL; always reaped.
void terminate_tunnel_child(pid_t pid, std::chrono::milliseconds grace = kTunnelStopGrace);

// Keeps one child of `program` running with the token (the slot's tunnel);
// an ended child is logged and started again.
TextResult<void> ensure_tunnel_process(HostAgentSlot& slot, const std::filesystem::path& program,
                                       std::string_view token);

// Terminates the slot's child, if any.
void stop_tunnel_process(HostAgentSlot& slot);

}  // namespace velmora::app
