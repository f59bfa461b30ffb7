#pragma once

// The start-up state routes: read the state, start the database runner; and
// the host's public origin as the host agent last recorded it.

#include <memory>
#include <utility>

#include "app/http/router.hpp"
#include "app/state/startup_state.hpp"

namespace velmora::app {

// GET "/api/bootstrap/state": the current start-up state.
net::awaitable<Reply> handle_bootstrap_state(RouteRequest& request);
// POST "/api/bootstrap/start": starts the database runner when the file exists.
net::awaitable<Reply> handle_bootstrap_start(RouteRequest& request);
// GET "/api/bootstrap/public-origin": {"public_origin": text or null}; no
// header, query, gate or database is read.
net::awaitable<Reply> handle_bootstrap_public_origin(RouteRequest& request);

// True when the request came through the shop's public tunnel (it carries a
// forwarding header the tunnel adds). Such callers never get the host
// terminal's runtime configuration, which holds its API key.
bool arrived_through_tunnel(const HttpRequest& request);

// The start request's change of the start-up state: from idle, needs_init or
// failed to checking when the folder holds a shop, to failed naming what is
// missing when it holds part of one, else to needs_init (a failed set-up's
// message kept); checking and login stay. Answers the state as it then stands and whether
// the runner must be started.
std::pair<HostStartupState, bool> begin_database_start(AppState& state);

// begin_database_start, then the runner on the executor when it is due.
HostStartupState request_database_start(const std::shared_ptr<AppState>& state, const net::any_io_executor& executor);

// The state's reply; at login, once a damaged page was met while serving
// (DamagedPageLog::met_any), with DAMAGED_PAGE_TEXT as its message.
HttpResponse startup_state_envelope_response(const HostStartupState& snapshot, bool with_runtime_config);

}  // namespace velmora::app
