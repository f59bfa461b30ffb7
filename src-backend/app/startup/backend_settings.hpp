#pragma once

// The settings the backend takes from its environment: checked at start, and the values in force.

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace velmora::app {

// The first of the backend's whole-number settings whose value it cannot
// take (the listener's, the channels', the log's and the others' read
// later); nothing when each is unset or taken.
TextResult<void> check_backend_settings();

// One line with the connection and log settings in force.
void log_settings_in_force(const AppState& state);

}  // namespace velmora::app
