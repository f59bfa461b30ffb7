#pragma once

// The frame of an import job's commit: the shop's write transaction around
// the staging session's, the job's progress saved as the rows go, and the
// proof that the rows landed written last in the same transaction.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "database/entry_transaction.hpp"
#include "imports/import_commit_gate.hpp"
#include "imports/import_jobs.hpp"
#include "imports/import_outcome.hpp"
#include "imports/staging_store.hpp"
#include "shop/shop_context.hpp"

namespace velmora::imports {

inline constexpr std::string_view kImportStoppedText = "import write stopped by the backend's stop";

// `body(shop, staging, save_progress)` writes the rows and gives `Out`;
// `save_progress(record)` stores the job's status record, all of them over
// one staging connection kept for the job (`ImportJobProgress`). A failure of the
// body is the answer; any other failure of the staging session is
// DB_RUNTIME_UNAVAILABLE with its text (`failure` names the body's). Once
// the backend's stop came, the transaction no longer commits.
template <class Out, class Body>
Result<Out> run_import_commit(db::Connection& conn, const std::filesystem::path& data_path,
                              const db::TerminalContext& terminal, ImportOwner kind, std::string_view session_id,
                              std::string_view token_digest, std::string_view job_id, std::string_view failure,
                              Body&& body) {
  ImportCommitRun run(import_commit_gate(), conn.raw());
  auto committed = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite,
                                             [&](db::Connection& c) -> Result<Out> {
    return run_in_shop_context(c, terminal, [&](crud::CrudContext& shop) -> Result<Out> {
      SessionOwner owner{terminal, std::string(token_digest)};
      ImportJobProgress progress(data_path, kind, session_id, owner, job_id);
      auto save_progress = [&](const std::string& record) { return progress.save(record); };
      std::optional<AppError> body_error;
      std::optional<Out> result;
      auto done = with_import_session_transaction(
          data_path, kind, session_id, owner, false, [&](crud::CrudContext& staging) -> TextResult<void> {
            Result<Out> written = body(shop, staging, save_progress);
            if (!written) {
              body_error = std::move(written).error();
              return Failure{std::string(failure)};
            }
            result = std::move(*written);
            return {};
          });
      if (!done) return body_error ? std::move(*body_error) : db_unavailable(std::move(done).error());
      LandedImport landed{std::string(session_id), json::encode(*result)};
      VELMORA_TRY(record_landed_import(shop, kind, landed, job_id));
      if (!run.begin_commit()) return db_unavailable(std::string(kImportStoppedText));
      return std::move(*result);
    });
  });
  if (committed) keep_import_job_for_next_start(kind, session_id, job_id);
  return committed;
}

}  // namespace velmora::imports
