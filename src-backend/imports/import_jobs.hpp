#pragma once

// The import job runner's staging side: the live-job registry, the claim of
// a session, progress and terminal records, the status read, and the
// recovery of jobs that no live run will finish. Job records are JSON texts
// made by the owner; the runner only rewrites their status members.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "imports/staging_store.hpp"

namespace velmora::imports {

inline constexpr std::string_view kJobInterrupted = "import job was interrupted";

// A job counted live from its claim until its terminal record (or until the
// claim is dropped unused); dropping the registration ends it.
class LiveImportJob {
 public:
  LiveImportJob(ImportOwner owner, std::string session_id, std::string job_id);
  ~LiveImportJob();
  LiveImportJob(const LiveImportJob&) = delete;
  LiveImportJob& operator=(const LiveImportJob&) = delete;

 private:
  std::string key_;
};
bool import_job_is_live(ImportOwner owner, std::string_view session_id, std::string_view job_id);

// A job whose rows this process committed: no recovery of this process
// fails it, whatever became of its terminal record (the next start finishes
// it from the shop database's proof).
void keep_import_job_for_next_start(ImportOwner owner, std::string_view session_id, std::string_view job_id);

// The succeeded record of a job whose rows landed in the shop database, none
// when they did not; `total_rows` from the job's stored record (0 without
// one). Every path that ends a job left running asks it first; an empty one
// ends no job.
using LandedJobRecord = std::function<TextResult<std::optional<std::string>>(
    ImportOwner owner, std::string_view job_id, std::uint64_t total_rows)>;

// Inserts or rewrites the job's record.
TextResult<void> save_import_job_status(crud::CrudContext& staging, std::string_view job_id, const std::string& payload);

// What the owner gives the claim.
struct ImportClaimRules {
  // The rows the job will write, or why the session cannot be committed.
  std::function<Result<std::uint64_t>(crud::CrudContext&)> claimable_rows;
  // The start record of a job.
  std::function<std::string(std::string_view job_id, std::uint64_t total_rows)> start_record;
  // Checks a stored record before it is answered again; the parser's text.
  std::function<TextResult<void>(std::string_view payload)> check_record;
  // The proof read of a job an earlier run left processing.
  LandedJobRecord landed;
};

struct ImportJobClaim {
  std::string record;  // the stored job record
  std::uint64_t total_rows = 0;
  bool started_now = false;
  std::shared_ptr<LiveImportJob> live;  // set when started now
};

// The claim inside its own staging transaction: ready -> processing with this
// job, or the running job's record again; errors as the commit answers them.
// A job no live run holds is first ended as the recovery below ends it.
Result<ImportJobClaim> start_import_job(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                                        const SessionOwner& session, std::string_view job_id,
                                        const ImportClaimRules& rules);

// A job's progress records over one staging connection of their own, opened
// at the first record and kept for the job. Each record is a write
// transaction of its own ("BEGIN IMMEDIATE", the owner check), committed
// without waiting for the disk: a mark lost in a crash leaves an earlier one,
// and the recovery fails an interrupted job whatever its last mark. The
// claim and the terminal record keep their own connections and full syncs.
class ImportJobProgress {
 public:
  ImportJobProgress(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                    const SessionOwner& session, std::string_view job_id);
  TextResult<void> save(const std::string& record);

 private:
  fs::path data_path_;
  ImportOwner owner_;
  std::string session_id_;
  SessionOwner session_;
  std::string job_id_;
  std::optional<db::Connection> conn_;
};

enum class JobStatusRead { Found, NotFound, NotOwner, InvalidId, Failed };
struct JobStatusOutcome {
  JobStatusRead kind = JobStatusRead::Failed;
  std::string text;  // the record when found, else the failure's text
};
JobStatusOutcome read_import_job_status(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                                        const SessionOwner& session, std::string_view job_id);

// The answer to a status read: the record through `parse` when found, else
// NOT_FOUND `not_found`, UNAUTHORIZED "未登录", INVALID_INPUT or the database
// failure.
template <class Record, class Parse>
Result<Record> answer_import_job_status(JobStatusOutcome outcome, std::string_view not_found, Parse parse) {
  switch (outcome.kind) {
    case JobStatusRead::Found: {
      auto record = parse(outcome.text);
      if (!record) return db_unavailable(std::move(record).error());
      return std::move(*record);
    }
    case JobStatusRead::NotFound: return new_app_error(errc::NOT_FOUND, std::string(not_found));
    case JobStatusRead::NotOwner: return new_app_error(errc::UNAUTHORIZED, "未登录");
    case JobStatusRead::InvalidId: return invalid_input(std::move(outcome.text));
    case JobStatusRead::Failed: break;
  }
  return db_unavailable(std::move(outcome.text));
}

// The terminal record and the session's release (completed, or ready with
// the job kept); failures are logged, never returned.
void finish_import_job(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                       std::string_view job_id, const std::string& record, bool succeeded);

// A session of the caller left "processing" by a job that is not live: a
// job whose rows landed (`landed`) gets its succeeded record and the session
// completed; any other becomes failed ("import job was interrupted", no rows
// processed) and the session ready, keeping its active job. True when it did
// either; a session that is missing or not the caller's is left alone, and
// so is a job whose proof cannot be read.
TextResult<bool> recover_interrupted_import_job(const fs::path& data_path, ImportOwner owner,
                                                std::string_view session_id, const SessionOwner& session,
                                                const LandedJobRecord& landed);
// The caller's session left "processing" by a job that is not live, as
// above; a failure is left to the read that follows.
void recover_caller_import_job(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                               const AuthenticatedSession& caller, const LandedJobRecord& landed);

struct RecoveredImportJobs {
  std::size_t failed = 0;
  std::size_t succeeded = 0;
};
// The same for every session of both owners, at start-up. A session whose
// staging database or proof cannot be read is left as it is, for the next
// path that ends its job.
RecoveredImportJobs recover_import_jobs_at_start(const fs::path& data_path, const LandedJobRecord& landed);

// The record with status "failed", processed_rows 0, the error and no result,
// members kept in their order.
TextResult<std::string> failed_job_record(std::string_view record, std::string_view error);

}  // namespace velmora::imports
