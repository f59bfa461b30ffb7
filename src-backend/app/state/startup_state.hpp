/*
 * Holds the start-up state as a plain value of a phase plus optional details, and a cell that
 * pairs it with a mutex for sharing between threads. Progress is reported into the cell, snapshots
 * are read out of it, and a snapshot is then turned into JSON.
 */
#pragma once

// The start-up state the bootstrap routes report, with its JSON form.

#include <boost/json/value.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "database/db_migration.hpp"

namespace velmora::app {

using db::DatabaseMigrationStage;

enum class HostStartupPhase : std::uint8_t { idle = 0, checking = 1, needs_init = 2, failed = 3, login = 4 };
enum class HostStartupFailure : std::uint8_t {
  DB_RUNTIME_UNAVAILABLE = 0,
  DB_MIGRATION_FAILED = 1,
  DB_NEWER_THAN_APP = 2,
  RUNTIME_STATE_INVALID = 3,
};

std::string_view startup_phase_text(HostStartupPhase phase);
std::string_view startup_failure_text(HostStartupFailure failure);

// Equality compares all four members, so a test can check a whole report at once.
struct DatabaseMigrationProgress {
  DatabaseMigrationStage stage = DatabaseMigrationStage::backing_up;
  std::int64_t from_version = 0;
  std::int64_t to_version = 0;
  std::int64_t percent = 0;
  friend bool operator==(const DatabaseMigrationProgress&, const DatabaseMigrationProgress&) = default;
};

// The host terminal's configuration handed to the pages.
struct HostRuntimeConfig {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  // A secret that startup_state_to_json writes out by default; pass false for a reader who must
  // not see it.
  std::string api_key;
  std::string app_version;
  std::string device_uuid;
};

// A default-constructed state is idle with no details.
struct HostStartupState {
  HostStartupPhase phase = HostStartupPhase::idle;
  std::optional<HostStartupFailure> reason_code;
  std::optional<std::string> message;
  std::optional<HostRuntimeConfig> runtime_config;
  std::optional<DatabaseMigrationProgress> migration_progress;
};

// The start-up state behind its lock.
struct StartupStateCell {
  // Hold this for every access to state; report_startup_progress and read_startup_state take it
  // themselves.
  std::mutex mutex;
  HostStartupState state;
};

// JSON form; `with_runtime_config` false leaves the host's API key out.
boost::json::value startup_state_to_json(const HostStartupState& state, bool with_runtime_config = true);

void report_startup_progress(StartupStateCell& cell, DatabaseMigrationStage stage, std::int64_t from_version,
                             std::int64_t to_version, std::int64_t percent);
HostStartupState clone_startup_state_snapshot(const HostStartupState& state);
HostStartupState read_startup_state(StartupStateCell& cell);

}  // namespace velmora::app
