#pragma once

// Plain routes that set up a shop and tell a terminal who it is:
// POST /api/init, GET /api/bootstrap/config and POST /api/terminals/activate.

#include <string>
#include <vector>

#include "app/router.hpp"
#include "base/error.hpp"
#include "database/sqlite.hpp"
#include "settings/settings_records.hpp"

namespace velmora::app {

// The work behind the configuration route, inside its read transaction: the
// terminal by its key (API_KEY_INVALID, TERMINAL_INACTIVE) and its language.
Result<settings::TerminalBootstrapConfig> read_terminal_bootstrap_config(db::Connection& conn, const std::string& api_key,
                                                                         const std::string& app_version);

// POST "/api/init": initialises the shop; on success the database start-up
// is requested, so the start-up state goes on to "login".
// GET "/api/bootstrap/config?api_key=...": the identity of the terminal
// holding the key.
// POST "/api/terminals/activate": a device takes a terminal by its API key.
std::vector<Route> init_routes();

}  // namespace velmora::app
