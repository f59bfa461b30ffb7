#pragma once

// Plain routes that set up a shop and tell a terminal who it is:
// POST /api/init, GET /api/bootstrap/config and POST /api/terminals/activate.

#include <string>
#include <vector>

#include "app/routes/bootstrap_config_route.hpp"
#include "app/http/router.hpp"

namespace velmora::app {

// The three routes; the configuration and activation routes live in
// app/routes/bootstrap_config_route.cpp and app/routes/activation_route.cpp.
// POST "/api/init": initialises the shop; on success the database start-up
// is requested, so the start-up state goes on to "login".
// GET "/api/bootstrap/config?api_key=...": the identity of the terminal
// holding the key.
// POST "/api/terminals/activate": a device takes a terminal by its API key.
std::vector<Route> init_routes();

}  // namespace velmora::app
