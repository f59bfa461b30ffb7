/*
 * Turns the start-up state into text and JSON, and reads or updates the shared copy under its
 * lock. Progress reports write into the cell while readers take a whole copy, so a reader works on
 * its own snapshot after the lock is released. The JSON conversion takes no lock and expects such
 * a copy.
 */
#include "app/state/startup_state.hpp"

#include <boost/json/object.hpp>

namespace velmora::app {
namespace json = boost::json;

std::string_view startup_phase_text(HostStartupPhase phase) {
  switch (phase) {
    case HostStartupPhase::idle: return "idle";
    case HostStartupPhase::checking: return "checking";
    case HostStartupPhase::needs_init: return "needs_init";
    case HostStartupPhase::failed: return "failed";
    case HostStartupPhase::login: return "login";
  }
  return "idle";
}

std::string_view startup_failure_text(HostStartupFailure failure) {
  switch (failure) {
    case HostStartupFailure::DB_RUNTIME_UNAVAILABLE: return "DB_RUNTIME_UNAVAILABLE";
    case HostStartupFailure::DB_MIGRATION_FAILED: return "DB_MIGRATION_FAILED";
    case HostStartupFailure::DB_NEWER_THAN_APP: return "DB_NEWER_THAN_APP";
    case HostStartupFailure::RUNTIME_STATE_INVALID: return "RUNTIME_STATE_INVALID";
  }
  return "DB_RUNTIME_UNAVAILABLE";
}

// An unset reason code, message or runtime config is left out, while migration_progress is always
// present, as null when there is none. Leaving out the runtime config drops the whole object, not
// just its api_key.
json::value startup_state_to_json(const HostStartupState& state, bool with_runtime_config) {
  json::object out;
  out["phase"] = startup_phase_text(state.phase);
  if (state.reason_code) out["reason_code"] = startup_failure_text(*state.reason_code);
  if (state.message) out["message"] = *state.message;
  if (state.runtime_config && with_runtime_config) {
    const auto& c = *state.runtime_config;
    out["runtime_config"] = json::object{{"tax_id", c.tax_id},
                                         {"store_type", c.store_type},
                                         {"location_name", c.location_name},
                                         {"terminal_id", c.terminal_id},
                                         {"terminal_name", c.terminal_name},
                                         {"api_key", c.api_key},
                                         {"app_version", c.app_version},
                                         {"device_uuid", c.device_uuid}};
  }
  if (state.migration_progress) {
    const auto& p = *state.migration_progress;
    out["migration_progress"] = json::object{{"stage", db::migration_stage_text(p.stage)},
                                             {"from_version", p.from_version},
                                             {"to_version", p.to_version},
                                             {"percent", p.percent}};
  } else {
    out["migration_progress"] = nullptr;
  }
  return out;
}

// Replaces the progress as one value, so a reader never sees the stage of one report with the
// percent of another. Phase, reason and message stay as they were. The mutex is not recursive: the
// caller must not already hold it.
void report_startup_progress(StartupStateCell& cell, DatabaseMigrationStage stage, std::int64_t from_version,
                             std::int64_t to_version, std::int64_t percent) {
  std::lock_guard lock(cell.mutex);
  cell.state.migration_progress = DatabaseMigrationProgress{stage, from_version, to_version, percent};
}

// Takes no lock itself; a caller copying out of a StartupStateCell must hold its mutex, as
// read_startup_state does.
HostStartupState clone_startup_state_snapshot(const HostStartupState& state) { return state; }

HostStartupState read_startup_state(StartupStateCell& cell) {
  std::lock_guard lock(cell.mutex);
  return clone_startup_state_snapshot(cell.state);
}

}  // namespace velmora::app
