#pragma once

// Registers every feature's action handlers once at start-up.

#include "base/error.hpp"

namespace velmora::app {

// A failure text when a feature cannot start (e.g. an invalid start-up setting).
TextResult<void> register_feature_actions();

}  // namespace velmora::app
