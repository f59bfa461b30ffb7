#pragma once

// The clients_import actions (preview, page, rows, remove_row, commit,
// status, session) over the session's staging database, and the client
// import job's entry on pos.db.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "clients/client_import_commit.hpp"
#include "clients/client_import_records.hpp"
#include "imports/import_jobs.hpp"
#include "shop/caller.hpp"

namespace velmora::imports {
class LiveImportJob;
}
namespace velmora::db {
class Connection;
}

namespace velmora::clients {

// A job a commit started, for the after-commit stage.
struct ClientImportJobRun {
  std::string session_id;
  std::string job_id;
  std::int64_t total_rows = 0;
  std::string token_digest;
  ClientImportPolicies policies{};
  std::shared_ptr<imports::LiveImportJob> live;  // held until the terminal record
};

struct ClientImportContext {
  crud::CrudContext& crud;
  std::filesystem::path data_path;
  std::optional<ClientImportJobRun> started;  // set by a commit that started its job
  // The proof read of a job an earlier run left processing, on `crud`.
  imports::LandedJobRecord landed;
};

Result<ClientImportPreviewPayload> preview_client_import(ClientImportContext& ctx, const SignedInSession& caller,
                                                         ClientImportPreviewBody in);
Result<ClientImportPagePayload> read_client_import_page_action(ClientImportContext& ctx, const SignedInSession& caller,
                                                               ClientImportPageQuery in);
Result<ClientImportPagePayload> update_client_import_rows(ClientImportContext& ctx, const SignedInSession& caller,
                                                          ClientImportRowsBody in);
Result<ClientImportPagePayload> remove_client_import_row(ClientImportContext& ctx, const SignedInSession& caller,
                                                         ClientImportRemoveRowBody in);
Result<ClientImportJobStarted> start_client_import_commit(ClientImportContext& ctx, const SignedInSession& caller,
                                                          ClientImportCommitBody in);
Result<ClientImportCommitJobStatusPayload> read_client_import_job_status(ClientImportContext& ctx,
                                                                         const SignedInSession& caller,
                                                                         ClientImportCommitStatusQuery in);
Result<ImportSessionDeleted> discard_client_import_session(ClientImportContext& ctx, const SignedInSession& caller,
                                                           ClientImportSessionQuery in);

// Field name -> overwrite_existing back into field order (a missing field does not overwrite).
ClientImportPolicies client_import_policies_of(const std::map<std::string, bool, std::less<>>& by_name);

// The job's write on pos.db: the entry transaction in the terminal's tenant,
// the staging rows read in one deferred snapshot, the commit body.
Result<ClientImportCommitPayload> run_client_import_entry(db::Connection& conn, const std::filesystem::path& data_path,
                                                          const db::TerminalContext& terminal,
                                                          const ClientImportJobRun& run);

}  // namespace velmora::clients
