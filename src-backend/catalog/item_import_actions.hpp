#pragma once

// The items_import actions (preview, page, rows, remove_row, commit, status,
// session) over the session's staging database, and the item import job's
// entry on pos.db.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "catalog/item_import_commit.hpp"
#include "catalog/item_import_records.hpp"
#include "imports/import_jobs.hpp"
#include "shop/caller.hpp"

namespace velmora::imports {
class LiveImportJob;
}
namespace velmora::db {
class Connection;
}

namespace velmora::catalog {

// A job a commit started, for the after-commit stage.
struct ItemImportJobRun {
  std::string session_id;
  std::string job_id;
  std::uint64_t total_rows = 0;
  std::string token_digest;
  ItemImportPolicies policies;
  std::shared_ptr<imports::LiveImportJob> live;  // held until the terminal record
};

struct ItemImportContext {
  crud::CrudContext& crud;
  std::filesystem::path data_path;
  std::optional<ItemImportJobRun> started;  // set by a commit that started its job
  // The proof read of a job an earlier run left processing, on `crud`.
  imports::LandedJobRecord landed;
};

Result<ItemImportPreviewPayload> preview_item_import(ItemImportContext& ctx, const SignedInSession& caller,
                                                     ItemImportPreviewBody in);
Result<ItemImportPagePayload> read_item_import_page_action(ItemImportContext& ctx, const SignedInSession& caller,
                                                           ItemImportPageQuery in);
Result<ItemImportPagePayload> change_item_import_rows(ItemImportContext& ctx, const SignedInSession& caller,
                                                      ItemImportRowsBody in);
Result<ItemImportPagePayload> remove_item_import_row(ItemImportContext& ctx, const SignedInSession& caller,
                                                     ItemImportRemoveRowBody in);
Result<ItemImportJobStarted> commit_item_import_action(ItemImportContext& ctx, const SignedInSession& caller,
                                                       ItemImportCommitBody in);
Result<JobStatus> item_import_job_status(ItemImportContext& ctx, const SignedInSession& caller,
                                         ItemImportStatusQuery in);
Result<ItemImportSessionDeleted> discard_item_import_session(ItemImportContext& ctx, const SignedInSession& caller,
                                                             ItemImportSessionQuery in);

// The job's write on pos.db: the entry transaction in the terminal's tenant,
// the staging rows read in one deferred snapshot, the commit body.
Result<CommitResult> run_item_import_entry(db::Connection& conn, const std::filesystem::path& data_path,
                                           const db::TerminalContext& terminal, const ItemImportJobRun& run);

// The job record of a finished run: succeeded with its counts, or failed
// with the error's public message and no rows processed.
JobStatus item_import_terminal_record(const ItemImportJobRun& run, const Result<CommitResult>& outcome);

}  // namespace velmora::catalog
