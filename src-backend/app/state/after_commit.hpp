#pragma once

// Work that starts only after an action's transaction committed: the effects'
// dispatch and the import job threads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/after_commit_effects.hpp"
#include "app/state/after_commit_services.hpp"
#include "database/db_tasks.hpp"
#include "database/realtime_registry.hpp"

namespace velmora::app {

// Starts each effect in list order: inline, as a detached task or on its own thread.
void dispatch_after_commit_effects(const std::shared_ptr<AppState>& state, boost::asio::any_io_executor executor,
                                   std::vector<AfterCommitEffect> effects);

// Closes the open channels of terminals whose credentials ended (1008).
void close_ended_terminal_channels(AppState& state, const EndTerminalChannels& ended);

// The import job thread's body: the owner's write on an io_context of its
// own, then the owner's terminal record.
void run_import_job_thread(imports::ImportOwner owner, std::shared_ptr<AppState> state, ImportJobInput input);

// The terminal status of a finished job write.
ImportJobTerminalStatus import_job_terminal_status(imports::ImportOwner owner, const ImportJobInput& input,
                                                   const Result<db::WriteDone<ImportJobOutcome>>& written);

}  // namespace velmora::app
