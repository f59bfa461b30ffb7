#pragma once

// Plain routes that set up a shop and tell a terminal who it is:
// POST /api/init and GET /api/bootstrap/config.

#include <string>
#include <vector>

#include "app/router.hpp"
#include "base/error.hpp"
#include "database/sqlite.hpp"
#include "settings/settings_records.hpp"

namespace velmora::app {

// POST "/api/init": initialises the shop; on success the database start-up
// is requested, so the start-up state goes on to "login".
net::awaitable<Reply> handle_init(RouteRequest& request);

// GET "/api/bootstrap/config?api_key=...": the identity of the terminal
// holding the key.
net::awaitable<Reply> handle_bootstrap_config(RouteRequest& request);

// The entry behind the configuration route, inside a read transaction: the
// terminal by its key (API_KEY_INVALID, TERMINAL_INACTIVE) and its language.
Result<settings::TerminalBootstrapConfig> read_terminal_bootstrap_config(db::Connection& conn, const std::string& api_key,
                                                                         const std::string& app_version);

std::vector<Route> init_routes();

}  // namespace velmora::app
