#pragma once

// The host agent over the application state: the backend as the agent sees
// it, and the agent's background loop.

#include <memory>

#include "app/state/app_state.hpp"
#include "app/state/background_loops.hpp"
#include "app/host_agent/host_agent_host.hpp"

namespace velmora::app {

// The state's database, agent slot, settings, public origin cell and open
// channels.
HostAgentHost host_agent_host(std::shared_ptr<AppState> state);

// The agent's background loop, on a thread of its own from the database
// start-up: a cycle, then the pause the cycle left; its stop ends a request
// in flight, and the tunnel is terminated when the loop has ended.
BackgroundLoop host_agent_loop();

}  // namespace velmora::app
