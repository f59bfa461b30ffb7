#pragma once

// Work that starts only after an action's transaction committed: the effects,
// their dispatch and the services behind them.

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

#include "app/after_commit_effects.hpp"
#include "app/import_kinds.hpp"
#include "database/db_tasks.hpp"
#include "database/realtime_registry.hpp"

namespace velmora::app {

struct AppState;

// The features behind the effects; each is set by its feature at start-up.
struct AfterCommitServices {
  std::function<void(AppState&, const std::string& terminal_id, const boost::json::value& command)> enqueue_print_task;
  std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState>, boost::json::value job)> run_fiscal_send;
  std::function<void(const std::filesystem::path& user_data, const std::vector<std::string>& names)>
      remove_garment_photo_files;
  // The import kinds, each job dispatched to its owner's row.
  ImportKinds import_kinds;
};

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
