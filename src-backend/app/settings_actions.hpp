#pragma once

namespace velmora::app {

// Registers the handlers of the location, terminal and print-target actions.
void register_settings_actions();

}  // namespace velmora::app

#include <vector>

#include "app/router.hpp"

namespace velmora::app {

// POST "/api/terminals/activate": a device takes a terminal by its API key.
net::awaitable<Reply> handle_terminal_activate(RouteRequest& request);

// The plain routes of the settings feature.
std::vector<Route> settings_routes();

}  // namespace velmora::app
