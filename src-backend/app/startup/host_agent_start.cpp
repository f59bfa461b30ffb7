/*
 * Runs the host agent as a background loop over the application state. The first pass builds the
 * run from the state it is given; later passes, the pauses between them and the end share it. A
 * stop only raises a flag, and the loop's end takes down the tunnel, then the run.
 */
#include "app/startup/host_agent_start.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/after_commit.hpp"
#include "app/host_agent/host_agent.hpp"
#include "app/host_agent/host_agent_tunnel.hpp"

namespace velmora::app {

HostAgentHost host_agent_host(std::shared_ptr<AppState> state) {
  HostAgentHost host;
  AppState* app = state.get();
  host.database = &app->database;
  host.slot = &app->host_agent;
  host.control_plane_origin = app->control_plane_origin;
  host.app_version = app->app_version;
  host.cloudflared_binary_path = app->cloudflared_binary_path;
  host.publish_public_origin = [app](std::string origin) {
    std::unique_lock lock(app->public_origin_lock);
    app->public_origin = std::move(origin);
  };
  host.end_terminal_channels = [app](const std::string& tax_id, std::vector<std::string> terminal_ids) {
    close_ended_terminal_channels(*app, EndTerminalChannels{tax_id, std::move(terminal_ids)});
  };
  // The pointers and callbacks above hold the state by raw address; this reference keeps them
  // valid while the host exists.
  host.keep_alive = std::move(state);
  return host;
}

BackgroundLoop host_agent_loop() {
  auto kept = std::make_shared<std::optional<HostAgentRun>>();
  BackgroundLoop loop{"host agent", LoopStart::DatabaseInService, LoopPlace::OwnThread,
                      std::chrono::milliseconds::zero(), std::chrono::milliseconds::zero(),
                      [kept](std::shared_ptr<AppState> state) -> boost::asio::awaitable<bool> {
                        if (!*kept) kept->emplace(host_agent_host(std::move(state)));
                        return (**kept).pass();
                      }};
  // Asked before a pass has made the run, it gives the first pause rather than dereference an
  // empty optional.
  loop.pause = [kept] { return *kept ? (**kept).pause() : host_agent_first_pause(); };
  loop.on_stop = [](AppState& state) { state.host_agent.stop.store(true); };
  // The tunnel child dies with the thread that made it: this one; the client
  // goes with it.
  loop.at_end = [kept](AppState& state) {
    stop_tunnel_process(state.host_agent);
    // Destroys the run now, though the other callbacks still share the emptied optional.
    kept->reset();
  };
  return loop;
}

}  // namespace velmora::app
