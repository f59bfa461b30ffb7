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
#include "database/db_tasks.hpp"
#include "database/realtime_registry.hpp"

namespace velmora::app {

struct AppState;

// What an import job's write gives back.
struct ImportJobOutcome {
  bool succeeded = false;
  std::uint64_t processed_rows = 0;
  std::optional<std::string> error;
  std::optional<boost::json::value> commit_result;
};

enum class ImportJobStatus { succeeded, failed };

struct ImportJobTerminalStatus {
  std::string job_id;
  ImportJobStatus status = ImportJobStatus::failed;
  std::uint64_t total_rows = 0;
  std::uint64_t processed_rows = 0;
  std::optional<std::string> error;
  std::optional<boost::json::value> commit_result;
};

using ImportJobBody = std::function<Result<db::WriteOutput<ImportJobOutcome>>(db::Connection&)>;

// The features behind the effects; each is set by its feature at start-up.
struct AfterCommitServices {
  std::function<void(AppState&, const std::string& terminal_id, const boost::json::value& command)> enqueue_print_task;
  std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState>, boost::json::value job)> run_fiscal_send;
  std::function<void(const std::filesystem::path& user_data, const std::vector<std::string>& names)>
      remove_garment_photo_files;
  // The owner's job write ("clients" or "items").
  std::function<ImportJobBody(std::string_view owner, const ImportJobInput& input)> import_job_entry;
  std::function<void(const std::filesystem::path& user_data, std::string_view owner, const std::string& session_id,
                     const ImportJobTerminalStatus& status, bool succeeded)>
      persist_import_job_terminal_status;
};

// Starts each effect in list order: inline, as a detached task or on its own thread.
void dispatch_after_commit_effects(const std::shared_ptr<AppState>& state, boost::asio::any_io_executor executor,
                                   std::vector<AfterCommitEffect> effects);

// Closes the open channels of terminals whose credentials ended (1008).
void close_ended_terminal_channels(AppState& state, const EndTerminalChannels& ended);

// Import job thread bodies: block on the runtime for the write, then record the status.
void run_clients_import_job_thread(boost::asio::any_io_executor executor, std::shared_ptr<AppState> state,
                                   ImportJobInput input);
void run_items_import_job_thread(boost::asio::any_io_executor executor, std::shared_ptr<AppState> state,
                                 ImportJobInput input);

// The terminal status of a finished job write.
ImportJobTerminalStatus import_job_terminal_status(std::string_view owner, const ImportJobInput& input,
                                                   const Result<db::WriteDone<ImportJobOutcome>>& written);

}  // namespace velmora::app
