#pragma once

// The settings the backend takes from its environment: checked at start, and the values in force.

#include <array>

#include "app/http/http_limits.hpp"
#include "app/state/app_state.hpp"
#include "app/state/open_channels.hpp"
#include "base/error.hpp"
#include "base/log.hpp"

namespace velmora::app {

// The first of the backend's whole-number settings whose value it cannot
// take (the listener's, the channels', the log's and the others' read
// later); nothing when each is unset or taken.
TextResult<void> check_backend_settings();

// The connection and log settings in force, each named as its variable
// without "VELMORA_", in lower case.
using ConnectionSettingFields = std::array<logging::Field, 24>;
ConnectionSettingFields connection_settings_in_force(const ServerLimits& http, const ChannelBounds& channels,
                                                     const logging::ConsoleLimits& log);

// One line with the connection and log settings in force.
void log_settings_in_force(const AppState& state);

}  // namespace velmora::app
