#pragma once

// GET /api/bootstrap/config?api_key=...: the identity of the terminal holding the key.

#include <string>

#include "app/http/router.hpp"
#include "base/error.hpp"
#include "database/sqlite.hpp"
#include "settings/settings_records.hpp"

namespace velmora::app {

// The work behind the configuration route, inside its read transaction: the
// terminal by its key (API_KEY_INVALID, TERMINAL_INACTIVE) and its language.
Result<settings::TerminalBootstrapConfig> read_terminal_bootstrap_config(db::Connection& conn, const std::string& api_key,
                                                                         const std::string& app_version);

Route bootstrap_config_route();

}  // namespace velmora::app
