#pragma once

// POST /api/terminals/activate: a device takes a terminal by its API key.

#include "app/http/router.hpp"

namespace velmora::app {

Route terminal_activation_route();

}  // namespace velmora::app
