#pragma once

// The import kinds' records: one row per import owner, with its job's write
// on pos.db and the terminal record of a finished job; the rows themselves are
// built where the kinds' bindings are visible (app/startup/import_kind_table.hpp)
// and handed to the state.

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/after_commit_effects.hpp"
#include "base/error.hpp"
#include "database/db_tasks.hpp"
#include "imports/import_jobs.hpp"
#include "imports/import_outcome.hpp"
#include "imports/import_owner.hpp"
#include "tables/crud_context.hpp"

namespace velmora::app {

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

// One row: an empty function answers as a kind without that step (no write,
// no record).
struct ImportKind {
  imports::ImportOwner owner;
  std::string_view job_task;  // the job thread's name in the log
  // The job's write on pos.db.
  std::function<ImportJobBody(const std::filesystem::path& user_data, const ImportJobInput& input)> job_body;
  // The job's terminal record in its staging session.
  std::function<void(const std::filesystem::path& user_data, const std::string& session_id,
                     const ImportJobTerminalStatus& status, bool succeeded)>
      record_terminal_status;
  // That record's text, for the start-up's recovery of a job whose rows landed.
  std::function<std::string(const ImportJobTerminalStatus& status, bool succeeded)> terminal_record;
};

using ImportKinds = std::array<ImportKind, 2>;

// The owner's entry on pos.db: the commit's counts as JSON.
using ImportJobEntry = std::function<Result<boost::json::value>(
    db::Connection& conn, const std::filesystem::path& user_data, const ImportJobInput& input)>;
// A job write over the entry: a succeeded outcome with the counts as its
// result, published as the committing terminal's.
ImportJobBody import_job_write(const std::filesystem::path& user_data, const ImportJobInput& input,
                               ImportJobEntry entry);

// A kind's run record and the job input share the job's ids, its size, the
// owner check and its live-job place; the field policies are each kind's own.
template <class Run>
ImportJobInput import_job_input_of(const db::TerminalContext& terminal, const Run& run) {
  ImportJobInput input;
  input.terminal = terminal;
  input.session_id = run.session_id;
  input.job_id = run.job_id;
  input.total_rows = static_cast<std::uint64_t>(run.total_rows);
  input.token_digest = run.token_digest;
  input.live_job = run.live;
  return input;
}
template <class Run>
Run import_job_run_of(const ImportJobInput& input) {
  Run run;
  run.session_id = input.session_id;
  run.job_id = input.job_id;
  run.total_rows = static_cast<decltype(run.total_rows)>(input.total_rows);
  run.token_digest = input.token_digest;
  return run;
}

// The proof that a job's rows landed: an operation_logs row of action
// "items_import_commit" or "clients_import_commit", target_type "import_job"
// and target_id the job, its payload the session and the commit's counts
// (installed as the imports' writer when the state is built).
Result<void> log_landed_import(crud::CrudContext& shop, imports::ImportOwner owner, const imports::LandedImport& landed,
                               std::string_view job_id);
// The proof of `job_id` on the shop database, none when its rows never landed.
TextResult<std::optional<imports::LandedImport>> find_landed_import(sqlite3* shop, imports::ImportOwner owner,
                                                                    std::string_view job_id);
// The one proof read of the imports' recovery, on every path that ends a job
// left running (the start-up's and each import action's): the kind's
// succeeded record of a job whose proof `shop` holds. Holds `kinds` and
// `shop` by reference, for the call it is made for.
imports::LandedJobRecord landed_job_record(const ImportKinds& kinds, sqlite3* shop);

// The row of `owner`.
const ImportKind& import_kind(const ImportKinds& kinds, imports::ImportOwner owner);
ImportKind& import_kind(ImportKinds& kinds, imports::ImportOwner owner);

}  // namespace velmora::app
