#pragma once

#include "app/router.hpp"
#include "app/startup_state.hpp"

namespace velmora::app {

// GET "/api/bootstrap/state": the current start-up state.
net::awaitable<Reply> handle_bootstrap_state(RouteRequest& request);
// POST "/api/bootstrap/start": starts the database runner when the file exists.
net::awaitable<Reply> handle_bootstrap_start(RouteRequest& request);

// True when the request came through the shop's public tunnel (it carries a
// forwarding header the tunnel adds). Such callers never get the host
// terminal's runtime configuration, which holds its API key.
bool arrived_through_tunnel(const HttpRequest& request);

HttpResponse startup_state_envelope_response(const HostStartupState& snapshot, bool with_runtime_config);

}  // namespace velmora::app
