#pragma once

// The API listener's route table: health, bootstrap and plain routes around the
// action routes.

#include "app/http/router.hpp"

namespace velmora::app {

// GET "/health": 200 with {"data":{"status":"ok"},"error":null}. With the
// query parameter below, asked straight on loopback (Host 127.0.0.1,
// localhost or [::1]), the data also names the data folder served, as the
// start-up line gave it: {"data":{"data_folder":"/…","status":"ok"},…}; the
// desktop shell forwards its page's calls only to its own folder's backend.
inline constexpr std::string_view kHealthDataFolderParameter = "data_folder";
net::awaitable<Reply> handle_health(RouteRequest& request);
// GET and HEAD /health of the API listener, answered before its service:
// the bytes the server would write for the route behind the cross-origin
// layer (see serialized_reply); null for other requests.
const std::string* answer_health_on_api_listener(const HttpRequest& request, bool keep_alive);

// The plain routes registered before the action routes, one row per route:
// /health, /ws, the bootstrap state, configuration, public origin and start,
// the shop's initialisation and a terminal's activation.
std::vector<Route> api_routes_before_actions();
// The plain routes registered after the action routes.
std::vector<Route> api_routes_after_actions();

// Every API route that is not a web page: the rows before the actions, the
// action routes, then the rows after them. A route registered twice stops
// the process.
Router build_api_router();

}  // namespace velmora::app
