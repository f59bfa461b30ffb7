#pragma once

// The effects an action leaves for after its transaction committed.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "database/terminal_context.hpp"
#include "imports/import_owner.hpp"

namespace velmora::app {

// What an import job thread needs: the committing request's terminal and
// worker, the owner's import session and the job.
struct ImportJobInput {
  db::TerminalContext terminal;
  std::int64_t worker_id = 0;
  std::string session_id;
  std::string job_id;
  std::uint64_t total_rows = 0;
  std::string token_digest;  // SHA-256 of the committing session's token, for the owner check
  std::map<std::string, bool, std::less<>> field_policies;  // field -> overwrite_existing
  // The job's place among the live jobs, held until its terminal record.
  std::shared_ptr<const void> live_job;
};

struct QueuePrintTask {
  std::string terminal_id;
  boost::json::value command;
};
struct SendFiscalRecords {
  boost::json::value job;
};
struct RemoveGarmentPhotoFiles {
  std::vector<std::string> file_names;
};
// The job of an import kind (app/state/import_kinds.hpp), on a thread of its own.
struct RunImportJob {
  imports::ImportOwner owner;
  ImportJobInput input;
};
// Terminals whose credentials ended (deleted, deactivated, new key): their
// open channels close.
struct EndTerminalChannels {
  std::string tax_id;
  std::vector<std::string> terminal_ids;
};

// Work that may start only after an action's transaction committed.
using AfterCommitEffect =
    std::variant<QueuePrintTask, SendFiscalRecords, RemoveGarmentPhotoFiles, RunImportJob, EndTerminalChannels>;

}  // namespace velmora::app
