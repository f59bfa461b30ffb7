#pragma once

// The backend's background loops, one row each, in start order.

#include <vector>

#include "app/state/background_loops.hpp"

namespace velmora::app {

// The rows in start order; they stop in the reverse order.
std::vector<BackgroundLoop> background_loops();

}  // namespace velmora::app
