#pragma once

// POST /api/init: the shop's first initialisation.

#include "app/http/router.hpp"

namespace velmora::app {

// POST "/api/init": initialises the shop; on success the database start-up
// is requested, so the start-up state goes on to "login". The configuration
// and activation routes beside it live in app/routes/bootstrap_config_route.cpp
// and app/routes/activation_route.cpp.
Route init_route();

}  // namespace velmora::app
