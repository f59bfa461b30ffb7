#pragma once

// POST /api/init: the shop's first initialisation.

#include <string_view>

#include "app/http/router.hpp"

namespace velmora::app {

// A set-up refused for a full disk answers INVALID_INPUT with this message.
inline constexpr std::string_view SET_UP_FULL_DISK_MESSAGE =
    "not enough free disk space under the data folder: the shop is not set up; free some disk there, then set it "
    "up again";
// A failed set-up leaves the start-up state `needs_init` with this and the
// reply's message as its message, until the next set-up or start.
inline constexpr std::string_view SET_UP_FAILED_PREFIX = "shop set-up failed: ";

// POST "/api/init": initialises the shop; on success the database start-up
// is requested, so the start-up state goes on to "login"; on a failure the
// state names it (SET_UP_FAILED_PREFIX). The configuration
// and activation routes beside it live in app/routes/bootstrap_config_route.cpp
// and app/routes/activation_route.cpp.
Route init_route();

}  // namespace velmora::app
