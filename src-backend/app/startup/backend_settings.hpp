#pragma once

// The settings the backend takes from its environment: checked at start, and the values in force.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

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

// The settings read where they are used, after the start: the WAL's idle
// checkpoint, the photos' free-space floor, the fiscal exchange's deadline
// and the host agent's second.
std::span<const WholeSetting> later_settings();

// Their values in force (the defaults when built plainly).
struct LaterSettings {
  std::chrono::milliseconds wal_idle_checkpoint;
  std::uint64_t garment_photo_min_free_bytes;
  std::chrono::milliseconds fiscal_exchange_deadline;
  std::chrono::milliseconds host_agent_second;
  LaterSettings();
  static LaterSettings from_environment();
};

// The connection, log and later settings in force, each named as its
// variable without "VELMORA_", in lower case.
using ConnectionSettingFields = std::array<logging::Field, 28>;
ConnectionSettingFields connection_settings_in_force(const ServerLimits& http, const ChannelBounds& channels,
                                                     const logging::ConsoleLimits& log, const LaterSettings& later);

// One line with every setting the start checks, as in force.
void log_settings_in_force(const AppState& state);

}  // namespace velmora::app
