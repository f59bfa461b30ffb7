/*
 * Drives the agent one cycle at a time over state that outlives the cycle. HostAgentRun::pass
 * calls run_host_agent_cycle, which reads the database inputs first and then settles the lease,
 * because the heartbeat, claims and syncs after it all send the lease's token. HostAgentCycleState
 * carries the lease and the warning filters forward, so a failed step is tried again by a later
 * cycle instead of being retried in place. The slot's stop flag is read between steps and is also
 * given to the client, which lets a stop cut short a request in flight.
 */
#include "app/host_agent/host_agent.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "app/host_agent/host_agent_commands.hpp"
#include "app/host_agent/host_agent_origin.hpp"
#include "app/host_agent/host_agent_tunnel.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "velmora_pos_backend::host_agent";
constexpr std::chrono::minutes kRepeatWindow{10};
constexpr std::uint64_t kNoLeasePauseSec = 10;
constexpr std::uint64_t kMinPauseSec = 5;
constexpr std::uint64_t kMaxPauseSec = 3600;

bool stopping(const HostAgentHost& host) { return host.slot->stop.load(); }

// Writes the warning unless it repeats the last one within the window.
void warn_once(RepeatedWarning& filter, std::string_view message, std::string_view field, const std::string& text) {
  std::uint64_t repeated = 0;
  if (!filter.should_log(text, Clock::now(), repeated)) return;
  // The count is attached only when repeats were held back, so a first or changed warning has no
  // "repeated" field.
  if (repeated > 0) {
    logging::warn(kTarget, message, {{field, text}, {"repeated", repeated}});
  } else {
    logging::warn(kTarget, message, {{field, text}});
  }
}

HostLeaseRequest lease_request(const HostIdentity& identity) {
  return HostLeaseRequest{identity.api_key, identity.store_type, identity.location_name, identity.terminal_id,
                          kLocalOriginPort};
}

// A new lease from the reply, or the refusal of its origin.
TextResult<HostLeaseState> lease_from(const HostAgentHost& host, const HostIdentity& identity,
                                      const HostLeaseData& data, const HostAgentTiming& timing) {
  logging::info(kTarget, "host lease refreshed",
                {{"terminal_id", data.terminal_id}, {"hostname", data.hostname}, {"target_origin", data.target_origin}});
  if (auto origin = check_public_origin(host, data.target_origin); !origin) return std::move(origin).error();
  HostLeaseState lease{identity, data.tunnel_token, data.host_auth_token, std::nullopt, data.heartbeat_interval_sec};
  // The limit is 316,224,000 seconds. A longer interval leaves refresh_at empty, and the lease is
  // then replaced only when the identity changes. The bound also keeps the multiplication in
  // seconds() and the clock addition within range. An interval of 0 makes the lease due again in
  // the next cycle.
  if (data.tunnel_refresh_interval_sec <= kNeverRefreshSec) {
    lease.refresh_at = Clock::now() + timing.seconds(data.tunnel_refresh_interval_sec);
  }
  return lease;
}

// The sync, with the reply's origin checked and published.
TextResult<std::vector<std::string>> sync(ControlPlaneClient& client, const HostAgentHost& host,
                                          const HostLeaseState& lease, const std::vector<HostSyncTerminal>& terminals,
                                          std::vector<StartupTableSnapshot> snapshots) {
  HostSyncRequest body{lease.host_auth_token, host.app_version, kHostSchemaVersion, terminals, std::move(snapshots)};
  VELMORA_ASSIGN_OR_RETURN(auto data, client.sync_host_state(lease.identity.terminal_id, body));
  // The origin is checked on each sync reply, not just on a new lease. A refusal fails the sync
  // even though the control plane has already answered the request.
  if (auto origin = check_public_origin(host, data.target_origin); !origin) {
    return Failure{std::move(origin).error()};
  }
  return std::move(data.startup_tables);
}

std::string stopped_text() { return "host agent stopped"; }

// Runs the awaitable to its end on the agent's own loop.
template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> work) {
  std::optional<T> out;
  std::exception_ptr failure;
  auto guard = asio::make_work_guard(io);
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
    io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}


}  // namespace

HostAgentTiming HostAgentTiming::from_environment() {
  HostAgentTiming timing;
  // The setting is the length of one agent second in milliseconds: with 100, seconds(10) yields
  // 1000 ms. Pauses, request limits and lease refresh shrink together.
  timing.second = std::chrono::milliseconds(whole_setting_or(kHostAgentSecond, 1000));
  return timing;
}

std::chrono::milliseconds HostAgentTiming::seconds(std::uint64_t n) const {
  return std::chrono::milliseconds(static_cast<std::int64_t>(n) * second.count());
}

bool RepeatedWarning::should_log(const std::string& text, Clock::time_point now, std::uint64_t& repeated) {
  // The window runs from the last written line, not from the last repeat. The same text at minutes
  // 0, 4, 8 and 10 is written at 0, held back at 4 and 8, and written at 10 with repeated = 2.
  if (last_ && *last_ == text && now - logged_at_ < kRepeatWindow) {
    ++repeated_;
    return false;
  }
  // A different text is written at once with a count of 0; repeats of the former text that were
  // held back are dropped uncounted.
  repeated = (last_ && *last_ == text) ? repeated_ : 0;
  last_ = text;
  logged_at_ = now;
  repeated_ = 0;
  return true;
}

std::chrono::milliseconds host_agent_pause(const HostAgentCycleState& cycle, const HostAgentTiming& timing) {
  if (!cycle.lease) return timing.seconds(kNoLeasePauseSec);
  // The interval comes from the control plane, so it is bounded: 0 becomes 5, which prevents a
  // loop without pause, and 7200 becomes 3600.
  return timing.seconds(std::clamp(cycle.lease->heartbeat_interval_sec, kMinPauseSec, kMaxPauseSec));
}

asio::awaitable<TextResult<void>> run_host_agent_cycle(ControlPlaneClient& client, const HostAgentHost& host,
                                                       HostAgentCycleState& cycle, const HostAgentTiming& timing) {
  auto inputs = co_await load_host_agent_inputs(*host.database);
  if (!inputs) co_return Failure{app_error_display(inputs.error())};
  // Without an identity the cycle succeeds with nothing to do. Clearing the state means that an
  // identity appearing later starts with a new lease and sends its startup snapshot.
  if (!inputs->identity) {
    cycle.lease.reset();
    cycle.startup_snapshot_sent = false;
    cycle.not_shared_warned.clear();
    co_return TextResult<void>{};
  }
  const HostIdentity& identity = *inputs->identity;
  // The tokens belong to the identity they were issued for. Dropping the lease makes a request due
  // below, and if that request fails the cycle ends rather than going on with the former
  // identity's tokens.
  if (cycle.lease && cycle.lease->identity != identity) {
    cycle.lease.reset();
    cycle.startup_snapshot_sent = false;
    cycle.not_shared_warned.clear();
  }
  const bool due = !cycle.lease || (cycle.lease->refresh_at && Clock::now() >= *cycle.lease->refresh_at);
  if (due) {
    // The client call is synchronous: it holds the thread running this coroutine until a reply, a
    // timeout or a stop.
    auto data = client.request_host_lease(lease_request(identity));
    TextResult<HostLeaseState> fresh = data ? lease_from(host, identity, *data, timing)
                                            : TextResult<HostLeaseState>(std::move(data).error());
    if (fresh) {
      cycle.lease = std::move(*fresh);
      cycle.lease_warning.clear();
    } else {
      // A failed renewal keeps the lease already held. Its refresh_at stays in the past, so the
      // next cycle asks again while this one carries on with the old tokens.
      warn_once(cycle.lease_warning, "host lease refresh failed", "error", fresh.error());
      if (!cycle.lease) co_return Failure{std::move(fresh).error()};
    }
  }
  const HostLeaseState lease = *cycle.lease;
  // A stop seen during the lease request ends the cycle before the tunnel is started. The text
  // returned is not logged, because pass() checks the flag first.
  if (stopping(host)) co_return Failure{stopped_text()};

  // A tunnel that fails to start is only warned about; heartbeat, commands and sync still run.
  if (auto tunnel = ensure_tunnel_process(*host.slot, host.cloudflared_binary_path, lease.tunnel_token); !tunnel) {
    warn_once(cycle.tunnel_warning, "cloudflared process start failed", "error", tunnel.error());
  } else {
    cycle.tunnel_warning.clear();
  }

  auto heartbeat = client.send_host_heartbeat(HostHeartbeatRequest{identity.terminal_id, lease.host_auth_token});
  if (!heartbeat) co_return Failure{std::move(heartbeat).error()};

  // The id merely signals that there is something to claim; its value is not compared. Claiming
  // goes on until the queue reports empty, the agent stops or the limit is reached.
  if (heartbeat->latest_command_id) {
    for (int claims = 0; claims < kMaxClaimsPerCycle && !stopping(host); ++claims) {
      auto claimed = client.claim_next_host_command(identity.terminal_id, lease.host_auth_token);
      if (!claimed) co_return Failure{std::move(claimed).error()};
      if (!*claimed) break;
      // Kept for the warning below, since the command itself is moved into run_host_command.
      const std::int64_t command_id = (*claimed)->command_id;
      auto applied = co_await run_host_command(host, std::move(**claimed));
      if (!applied) {
        logging::warn(kTarget, "host command failed after claim",
                      {{"command_id", command_id}, {"error", app_error_display(applied.error())}});
      }
    }
  }
  if (stopping(host)) co_return Failure{stopped_text()};

  // Read again because the commands just applied may have renamed or deactivated terminals, and
  // the sync must report the rows as they are now.
  auto again = co_await load_host_agent_inputs(*host.database);
  if (!again) co_return Failure{app_error_display(again.error())};
  // This sync carries no snapshots; its reply names the startup tables wanted. They are read and
  // sent in a second sync, which is skipped once one has succeeded for this lease identity.
  auto tables = sync(client, host, lease, again->terminals, {});
  if (!tables) co_return Failure{std::move(tables).error()};
  if (cycle.startup_snapshot_sent) co_return TextResult<void>{};

  auto snapshot = co_await read_startup_tables(*host.database, std::move(*tables));
  if (!snapshot) co_return Failure{app_error_display(snapshot.error())};
  for (const auto& name : snapshot->not_shared) {
    if (cycle.not_shared_warned.insert(name).second) {
      logging::warn(kTarget, "startup table not shared", {{"table_name", name}});
    }
  }
  auto second = sync(client, host, lease, again->terminals, std::move(snapshot->snapshots));
  if (!second) co_return Failure{std::move(second).error()};
  // Set only after the second sync succeeds, so a failed read or send is repeated by the next
  // cycle.
  cycle.startup_snapshot_sent = true;
  co_return TextResult<void>{};
}

// Members are initialised in declaration order, so host and timing are ready when client uses
// them. The client reads from the member host because agent_host has been moved from, and it keeps
// a pointer to the slot's stop flag, which must outlive it.
HostAgentRun::HostAgentRun(HostAgentHost agent_host)
    : host(std::move(agent_host)),
      timing(HostAgentTiming::from_environment()),
      client(host.control_plane_origin, ControlPlaneTimeouts{timing.seconds(10), timing.seconds(30)},
             &host.slot->stop) {}

asio::awaitable<bool> HostAgentRun::pass() {
  try {
    auto outcome = co_await run_host_agent_cycle(client, host, cycle, timing);
    if (!outcome) {
      // A failure while stopping is expected and goes unlogged; false tells the caller to end its
      // loop. Other failures, exceptions included, return true so that the loop continues.
      if (stopping(host)) co_return false;
      std::uint64_t repeated = 0;
      if (cycle_warning.should_log(outcome.error(), Clock::now(), repeated)) {
        const std::string message = "host agent cycle failed: " + outcome.error();
        if (repeated > 0) {
          logging::warn(kTarget, message, {{"repeated", repeated}});
        } else {
          logging::warn(kTarget, message);
        }
      }
    } else {
      // After a good cycle the same failure counts as new and is logged at once, even inside the
      // ten minutes.
      cycle_warning.clear();
    }
  } catch (const std::exception& e) {
    logging::error(kTarget, std::string("host agent cycle ended unexpectedly: ") + e.what());
  }
  co_return true;
}

std::chrono::milliseconds HostAgentRun::pause() const { return host_agent_pause(cycle, timing); }

std::chrono::milliseconds host_agent_first_pause() {
  return host_agent_pause(HostAgentCycleState{}, HostAgentTiming::from_environment());
}

}  // namespace velmora::app
