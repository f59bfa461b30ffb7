#pragma once

// The host agent: a loop on a thread of its own that, cycle after cycle,
// holds the control-plane lease for the host terminal, keeps the tunnel
// running, reports a heartbeat, applies the
// remote commands and syncs the terminals (with the startup snapshot once
// per lease identity), then pauses.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/host_agent/host_agent_client.hpp"
#include "app/host_agent/host_agent_host.hpp"
#include "app/host_agent/host_agent_snapshots.hpp"
#include "base/environment_setting.hpp"
#include "base/error.hpp"

namespace velmora::app {

// Seconds of the agent's timing (pauses, request limits, lease refresh).
// VELMORA_HOST_AGENT_SECOND_MS (1 to 1000) shortens them for tests.
inline constexpr WholeSetting kHostAgentSecond{"VELMORA_HOST_AGENT_SECOND_MS", 1, 1000};
struct HostAgentTiming {
  std::chrono::milliseconds second{1000};
  static HostAgentTiming from_environment();
  std::chrono::milliseconds seconds(std::uint64_t n) const;
};

// Claims per cycle; the rest wait for the next one.
inline constexpr int kMaxClaimsPerCycle = 100;
// A lease refresh interval past this never falls due.
inline constexpr std::uint64_t kNeverRefreshSec = 10ull * 366 * 24 * 3600;

struct HostLeaseState {
  HostIdentity identity;
  std::string tunnel_token;
  std::string host_auth_token;
  // None: never due.
  std::optional<std::chrono::steady_clock::time_point> refresh_at;
  std::uint64_t heartbeat_interval_sec = 0;
};

// A warning repeated from the last time: written once, then every ten
// minutes with the number of repeats in between.
class RepeatedWarning {
 public:
  // Whether to write `text` now; `repeated` gets the repeats since the last line.
  bool should_log(const std::string& text, std::chrono::steady_clock::time_point now, std::uint64_t& repeated);
  void clear() { last_.reset(); }

 private:
  std::optional<std::string> last_;
  std::chrono::steady_clock::time_point logged_at_{};
  std::uint64_t repeated_ = 0;
};

// What the agent keeps between cycles.
struct HostAgentCycleState {
  std::optional<HostLeaseState> lease;
  bool startup_snapshot_sent = false;
  // Tables asked for but not shared, warned about for the current lease.
  std::set<std::string> not_shared_warned;
  RepeatedWarning lease_warning;
  RepeatedWarning tunnel_warning;
};

// One cycle; the error text ends it.
boost::asio::awaitable<TextResult<void>> run_host_agent_cycle(ControlPlaneClient& client, const HostAgentHost& host,
                                                              HostAgentCycleState& cycle, const HostAgentTiming& timing);

// The pause after a cycle: 10 s without a lease, else the lease's
// heartbeat interval within 5 s to 3600 s.
std::chrono::milliseconds host_agent_pause(const HostAgentCycleState& cycle, const HostAgentTiming& timing);

// What the agent keeps from one cycle to the next, made on the agent's
// thread by its loop's first pass.
struct HostAgentRun {
  explicit HostAgentRun(HostAgentHost agent_host);

  // One cycle with its failure logged; false once the agent is stopping.
  boost::asio::awaitable<bool> pass();
  // The pause the last cycle left.
  std::chrono::milliseconds pause() const;

  HostAgentHost host;
  const HostAgentTiming timing;
  ControlPlaneClient client;
  HostAgentCycleState cycle;
  RepeatedWarning cycle_warning;
};

// The pause before a first cycle (no lease yet).
std::chrono::milliseconds host_agent_first_pause();

}  // namespace velmora::app
