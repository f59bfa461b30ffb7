/*
 * Carries an import job through its staging database: a claim moves the session from ready to
 * processing, progress saves replace the job's record, and the finish writes the last record and
 * releases the session in one transaction. Jobs this process is running are also listed in memory.
 * A session in processing whose job is not listed there counts as interrupted, and recovery asks
 * `landed` whether its rows arrived before ending it as succeeded or failed. Recovery runs at
 * start-up, before a new claim and at a caller's request.
 */
#include "imports/import_jobs.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <mutex>
#include <set>

#include "base/log.hpp"
#include "imports/raw_rows.hpp"
#include "imports/rows/common.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::imports {
namespace {

constexpr std::string_view kLogTarget = "velmora_pos_fixed::imports";
namespace rc = import_rows::common;

// Guards both sets below; take it for every access to either.
std::mutex& live_lock() {
  static std::mutex m;
  return m;
}
std::set<std::string, std::less<>>& live_jobs() {
  static std::set<std::string, std::less<>> jobs;
  return jobs;
}
// Jobs whose rows were committed to the shop by this process. The set lives in memory only, so a
// new process starts with it empty and may end those jobs.
std::set<std::string, std::less<>>& landed_jobs() {
  static std::set<std::string, std::less<>> jobs;
  return jobs;
}
// Keys are compared as text, so a job must be marked and looked up with the same spelling of its
// ids.
std::string live_key(ImportOwner owner, std::string_view session_id, std::string_view job_id) {
  return std::string(import_owner_text(owner)) + "/" + std::string(session_id) + "/" + std::string(job_id);
}

std::string text_of(const AppError& e) { return app_error_display(e); }

// A failure of the claim's staging plumbing: the store's own texts as they
// are, database texts only as a logged detail.
AppError claim_failure(std::string text) {
  if (is_public_import_text(text)) return invalid_input(std::move(text));
  return db_unavailable(std::move(text));
}

// The staging database keeps its session in the row with key 1; an empty optional means that row
// is absent, a Failure that it could not be read.
TextResult<std::optional<rc::import_session_Row>> session_row(crud::CrudContext& ctx) {
  auto row = rc::get_import_session_row(ctx, rc::import_session_Key{1});
  if (!row) return Failure{text_of(row.error())};
  return std::move(*row);
}

TextResult<std::optional<std::string>> job_record(crud::CrudContext& ctx, std::string_view job_id) {
  auto row = rc::get_import_jobs_row(ctx, rc::import_jobs_Key{std::string(job_id)});
  if (!row) return Failure{text_of(row.error())};
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>((*row)->payload);
}

// Moves the session with `job_id` out of processing; "import job is not active" unless exactly one row changed.
TextResult<void> release_session(crud::CrudContext& ctx, std::string_view job_id, bool succeeded) {
  rc::import_session_Patch patch;
  patch.state = succeeded ? "completed" : "ready";
  // After a failure the session keeps the job's id although it is ready again; the next claim
  // overwrites it.
  if (succeeded) patch.active_job_id = std::optional<std::string>{};
  // Matching state and job together keeps a late finish of one job from releasing a session that
  // another job now holds.
  auto filter = crud::filter::all({crud::filter::eq(rc::import_session_col::state, "processing"),
                                      crud::filter::eq(rc::import_session_col::active_job_id, boost::json::string(job_id))});
  auto touched = rc::update_import_session_rows(ctx, filter, std::move(patch));
  if (!touched) return Failure{text_of(touched.error())};
  // The failure makes the caller's transaction roll back, so a status saved just before it is
  // undone too.
  if (*touched != 1) return Failure{std::string("import job is not active")};
  return {};
}

// Opens the staging database in a write transaction over the common tables, without the owner check.
template <class Body>
TextResult<void> with_common_write(const fs::path& data_path, ImportOwner owner, std::string_view session_id, Body body) {
  VELMORA_ASSIGN_OR_RETURN(auto conn, open_import_session_db(data_path, owner, session_id));
  // Takes the write lock before the first read, so what the body reads cannot be changed by
  // another writer before it writes.
  VELMORA_TRY(conn.exec("BEGIN IMMEDIATE"));
  // The lambda gathers the early returns, so that the one rollback below covers each of them.
  auto work = [&]() -> TextResult<void> {
    VELMORA_ASSIGN_OR_RETURN(auto ctx, open_staging_context(conn, StagingTables::Common));
    VELMORA_TRY(body(ctx));
    return commit_or_roll_back(conn);
  };
  auto done = work();
  if (!done) roll_back_if_open(conn);
  return done;
}

// Commits that do not wait for the disk, on a database in WAL mode only
// (there a crash loses the last commits, never the file's consistency, and
// a later commit with a full sync makes them durable too).
TextResult<void> relax_commit_sync(db::Connection& conn) {
  VELMORA_ASSIGN_OR_RETURN(auto mode, db::Statement::prepare(conn, "PRAGMA journal_mode"));
  VELMORA_ASSIGN_OR_RETURN(bool found, mode.step());
  if (!found || mode.column_text(0) != "wal") return {};
  return conn.exec("PRAGMA synchronous = NORMAL");
}

// None means that recovery changed nothing: no job was processing, or the job is not its to end.
enum class Recovery { None, Failed, Succeeded };

TextResult<std::uint64_t> stored_total_rows(std::string_view record) {
  boost::system::error_code ec;
  auto value = boost::json::parse(record, ec);
  const auto* object = ec ? nullptr : value.if_object();
  const auto* total = object ? object->if_contains("total_rows") : nullptr;
  std::uint64_t rows = 0;
  // The conversion must be exact: a total_rows of -1 or 1.5 fails like a missing one.
  if (total) rows = total->to_number<std::uint64_t>(ec);
  if (!total || ec) return Failure{std::string("import job record has no total_rows")};
  return rows;
}

// Ends a job that no live run holds, on every path that does: succeeded
// when `landed` finds its rows' proof, failed when it finds none; a proof
// it cannot read leaves the job running for the next path that reads it.
TextResult<Recovery> recover_in(crud::CrudContext& ctx, ImportOwner owner, std::string_view session_id,
                                const LandedJobRecord& landed) {
  // Works inside the caller's transaction, so the new record and the session's new state are
  // committed or dropped together.
  VELMORA_ASSIGN_OR_RETURN(auto row, session_row(ctx));
  if (!row || row->state != "processing" || !row->active_job_id) return Recovery::None;
  const std::string job_id = *row->active_job_id;
  if (import_job_is_live(owner, session_id, job_id)) return Recovery::None;
  {
    std::lock_guard lock(live_lock());
    // The rows of such a job are in the shop, but its final status may still be on its way from
    // this process; a later start ends it if that status never came.
    if (landed_jobs().contains(live_key(owner, session_id, job_id))) return Recovery::None;
  }
  // Checked only now, so a missing proof reader is an error just when there is a job to end.
  if (!landed) return Failure{std::string("import job proof cannot be read")};
  VELMORA_ASSIGN_OR_RETURN(auto stored, job_record(ctx, job_id));
  // Without a stored record the proof is asked with a total of 0.
  std::uint64_t total = 0;
  if (stored) {
    VELMORA_ASSIGN_OR_RETURN(total, stored_total_rows(*stored));
  }
  VELMORA_ASSIGN_OR_RETURN(auto succeeded, landed(owner, job_id, total));
  if (succeeded) {
    VELMORA_TRY(save_import_job_status(ctx, job_id, *succeeded));
    VELMORA_TRY(release_session(ctx, job_id, true));
    return Recovery::Succeeded;
  }
  // A job with no record has nothing to mark as failed; its session is still released below.
  if (stored) {
    VELMORA_ASSIGN_OR_RETURN(auto failed, failed_job_record(*stored, kJobInterrupted));
    VELMORA_TRY(save_import_job_status(ctx, job_id, failed));
  }
  // Back to ready, so the same staged rows can be claimed by a new job.
  VELMORA_TRY(release_session(ctx, job_id, false));
  return Recovery::Failed;
}

}  // namespace

// Marks a job as live for the lifetime of the object. The set holds one entry per job, so share
// one object rather than make a second: the first to be destroyed would remove the mark for both.
LiveImportJob::LiveImportJob(ImportOwner owner, std::string session_id, std::string job_id)
    : key_(live_key(owner, session_id, job_id)) {
  std::lock_guard lock(live_lock());
  live_jobs().insert(key_);
}

LiveImportJob::~LiveImportJob() {
  std::lock_guard lock(live_lock());
  live_jobs().erase(key_);
}

bool import_job_is_live(ImportOwner owner, std::string_view session_id, std::string_view job_id) {
  std::lock_guard lock(live_lock());
  return live_jobs().contains(live_key(owner, session_id, job_id));
}

// Called once the shop transaction has committed. From then on recovery in this process leaves the
// job alone, even after its live mark is gone.
void keep_import_job_for_next_start(ImportOwner owner, std::string_view session_id, std::string_view job_id) {
  std::lock_guard lock(live_lock());
  landed_jobs().insert(live_key(owner, session_id, job_id));
}

// Inserts the job's record or replaces it. It opens no transaction, so the caller must hold one
// for the lookup and the write to belong together.
TextResult<void> save_import_job_status(crud::CrudContext& staging, std::string_view job_id, const std::string& payload) {
  VELMORA_ASSIGN_OR_RETURN(auto id, parse_import_job_id(job_id));
  VELMORA_ASSIGN_OR_RETURN(auto stored, job_record(staging, id));
  if (!stored) {
    auto inserted = rc::insert_import_jobs_row(staging, rc::import_jobs_Changes{id, payload});
    if (!inserted) return Failure{text_of(inserted.error())};
    return {};
  }
  rc::import_jobs_Patch patch;
  patch.payload = payload;
  auto updated = rc::update_import_jobs_row(staging, rc::import_jobs_Key{id}, std::move(patch));
  if (!updated) return Failure{text_of(updated.error())};
  return {};
}

// Overwrites four fields and keeps the rest: {"processed_rows":40,"total_rows":100} comes back
// with status failed, processed_rows 0, a null result, the error text and total_rows still 100.
TextResult<std::string> failed_job_record(std::string_view record, std::string_view error) {
  boost::system::error_code ec;
  auto value = boost::json::parse(record, ec);
  if (ec) return Failure{ec.message()};
  if (!value.is_object()) return Failure{std::string("import job record is not an object")};
  auto& object = value.as_object();
  object["status"] = "failed";
  object["processed_rows"] = 0;
  object["error"] = error;
  object["result"] = nullptr;
  return boost::json::serialize(value);
}

// Claims the session for a job, or answers with the record of the job that already holds it. The
// owner check, the recovery of an interrupted job, the state check and the claim share one write
// transaction, so a failure on the way undoes the recovery as well.
Result<ImportJobClaim> start_import_job(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                                        const SessionOwner& session, std::string_view job_id,
                                        const ImportClaimRules& rules) {
  auto id = parse_import_job_id(job_id);
  if (!id) return db_unavailable(std::move(id).error());
  auto conn = open_import_session_db(data_path, owner, session_id);
  if (!conn) return claim_failure(std::move(conn).error());
  // With the write lock held from here, two starts cannot both find the session ready.
  auto begun = conn->exec("BEGIN IMMEDIATE");
  if (!begun) return db_unavailable(std::move(begun).error());
  auto session_key = import_session_dir(data_path, owner, session_id);
  // The folder's name is the spelling under which recovery looks for live jobs, so the live mark
  // below must use it too.
  const std::string sid = session_key ? session_key->filename().string() : std::string(session_id);
  auto work = [&]() -> Result<ImportJobClaim> {
    auto ctx = open_staging_context(*conn, owner_tables(owner));
    if (!ctx) return claim_failure(std::move(ctx).error());
    auto owned = require_import_session_owner(*ctx, owner, session);
    if (!owned) return claim_failure(std::move(owned).error());
    // Must come before the state is read: an interrupted job that failed leaves the session ready,
    // and this same call can then claim it.
    auto recovered = recover_in(*ctx, owner, sid, rules.landed);
    if (!recovered) return db_unavailable(std::move(recovered).error());
    auto row = session_row(*ctx);
    if (!row) return db_unavailable(std::move(row).error());
    if (!*row) return invalid_input("import session does not exist");
    ImportJobClaim claim;
    if ((*row)->state != "ready") {
      if (!(*row)->active_job_id) {
        // A job the recovery just completed stays so.
        auto kept = commit_or_roll_back(*conn);
        if (!kept) return db_unavailable(std::move(kept).error());
        // The commit above has already ended the transaction, so the rollback after work() finds
        // nothing to undo although this is an error.
        return new_app_error(errc::IMPORT_ALREADY_PROCESSING, "import is already processing");
      }
      // Another job holds the session: the caller gets that job's record, not one for the id it
      // sent, and started_now is not set.
      auto stored = job_record(*ctx, *(*row)->active_job_id);
      if (!stored) return db_unavailable(std::move(stored).error());
      if (!*stored) return db_unavailable("import session job does not exist");
      auto checked = rules.check_record(**stored);
      if (!checked) return db_unavailable(std::move(checked).error());
      claim.record = std::move(**stored);
    } else {
      // Counted before anything is written for the claim; a refusal here leaves the session
      // unclaimed.
      VELMORA_ASSIGN_OR_RETURN(claim.total_rows, rules.claimable_rows(*ctx));
      rc::import_session_Patch patch;
      patch.state = "processing";
      patch.active_job_id = std::optional<std::string>(*id);
      // Needs no condition on the old state, because the write lock has been held since it was
      // read.
      auto updated = rc::update_import_session_row(*ctx, rc::import_session_Key{1}, std::move(patch));
      if (!updated) return db_unavailable(text_of(updated.error()));
      claim.record = rules.start_record(*id, claim.total_rows);
      auto saved = save_import_job_status(*ctx, *id, claim.record);
      if (!saved) return db_unavailable(std::move(saved).error());
      claim.started_now = true;
      // Live before the claim is visible, so no reader takes it for an interrupted one.
      claim.live = std::make_shared<LiveImportJob>(owner, sid, *id);
    }
    // If the commit fails, the claim is destroyed with its live mark, so the job does not stay
    // listed as running.
    auto committed = commit_or_roll_back(*conn);
    if (!committed) return db_unavailable(std::move(committed).error());
    return claim;
  };
  auto done = work();
  if (!done) roll_back_if_open(*conn);
  return done;
}

// Opens no database; the first save does.
ImportJobProgress::ImportJobProgress(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                                     const SessionOwner& session, std::string_view job_id)
    : data_path_(data_path), owner_(owner), session_id_(session_id), session_(session), job_id_(job_id) {}

TextResult<void> ImportJobProgress::save(const std::string& record) {
  if (!conn_) {
    VELMORA_ASSIGN_OR_RETURN(auto conn, open_import_session_db(data_path_, owner_, session_id_));
    VELMORA_TRY(relax_commit_sync(conn));
    // Kept only once it is fully set up, so after a failed attempt the next save starts over with
    // a new connection.
    conn_.emplace(std::move(conn));
  }
  db::Connection& conn = *conn_;
  VELMORA_TRY(conn.exec("BEGIN IMMEDIATE"));
  auto work = [&]() -> TextResult<void> {
    VELMORA_ASSIGN_OR_RETURN(auto ctx, open_staging_context(conn, owner_tables(owner_)));
    // The connection outlives a single save, so ownership is checked anew in each transaction.
    VELMORA_TRY(require_import_session_owner(ctx, owner_, session_));
    VELMORA_TRY(save_import_job_status(ctx, job_id_, record));
    return commit_or_roll_back(conn);
  };
  auto done = work();
  if (!done) roll_back_if_open(conn);
  return done;
}

// Reads one job's record for its session's owner and tells the ways of not finding it apart.
JobStatusOutcome read_import_job_status(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                                        const SessionOwner& session, std::string_view job_id) {
  auto path = import_session_db_path(data_path, owner, session_id);
  if (!path) return {JobStatusRead::InvalidId, std::move(path).error()};
  std::error_code ec;
  // A session without a database file is reported as not found rather than as a failed read.
  if (!fs::exists(*path, ec)) return {JobStatusRead::NotFound, {}};
  auto conn = open_import_session_db(data_path, owner, session_id);
  if (!conn) return {JobStatusRead::Failed, std::move(conn).error()};
  // A deferred transaction takes no write lock, and the owner check and the record come from one
  // snapshot.
  auto begun = conn->exec("BEGIN DEFERRED");
  if (!begun) return {JobStatusRead::Failed, std::move(begun).error()};
  auto work = [&]() -> JobStatusOutcome {
    auto ctx = open_staging_context(*conn, StagingTables::Common);
    if (!ctx) return {JobStatusRead::Failed, std::move(ctx).error()};
    // Comes before the job id is looked at, so a caller who is not the owner gets the same answer
    // for any id.
    if (!require_import_session_owner(*ctx, owner, session)) return {JobStatusRead::NotOwner, {}};
    auto id = parse_import_job_id(job_id);
    if (!id) return {JobStatusRead::InvalidId, std::move(id).error()};
    auto stored = job_record(*ctx, *id);
    if (!stored) return {JobStatusRead::Failed, std::move(stored).error()};
    if (!*stored) return {JobStatusRead::NotFound, {}};
    return {JobStatusRead::Found, std::move(**stored)};
  };
  auto outcome = work();
  // Nothing was written, so a rollback is enough to end the read.
  roll_back_if_open(*conn);
  return outcome;
}

// Stores the final record and releases the session together: if the job is no longer the active
// one, the record is not stored either. The caller gets no error, only the log does; the session
// then stays as it was, and a job still in processing is left to a later recovery.
void finish_import_job(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                       std::string_view job_id, const std::string& record, bool succeeded) {
  auto done = with_common_write(data_path, owner, session_id, [&](crud::CrudContext& ctx) -> TextResult<void> {
    VELMORA_TRY(parse_import_job_id(job_id));
    VELMORA_TRY(save_import_job_status(ctx, job_id, record));
    return release_session(ctx, job_id, succeeded);
  });
  if (!done) {
    logging::error(kLogTarget, "import job terminal status persistence failed",
                   {{"message", "import job terminal status persistence failed"},
                    {"import_owner", import_owner_text(owner)},
                    {"import_session_id", session_id},
                    {"job_id", job_id},
                    {"error", done.error()}});
  }
}

// Answers true when an interrupted job was ended, false when there was nothing to do: a malformed
// session id, no database file, another owner, or no job to recover.
TextResult<bool> recover_interrupted_import_job(const fs::path& data_path, ImportOwner owner,
                                                std::string_view session_id, const SessionOwner& session,
                                                const LandedJobRecord& landed) {
  auto dir = import_session_dir(data_path, owner, session_id);
  if (!dir) return false;
  std::error_code ec;
  if (!fs::exists(*dir / kSessionDbName, ec)) return false;
  bool recovered = false;
  const std::string sid = dir->filename().string();
  auto done = with_common_write(data_path, owner, sid, [&](crud::CrudContext& ctx) -> TextResult<void> {
    // Ends the body as a success without a change, so another owner's session is left as it is and
    // the answer stays false.
    if (!require_import_session_owner(ctx, owner, session)) return {};
    VELMORA_ASSIGN_OR_RETURN(auto outcome, recover_in(ctx, owner, sid, landed));
    recovered = outcome != Recovery::None;
    return {};
  });
  // `recovered` was set before the commit, so it counts only once the commit has succeeded.
  if (!done) return Failure{std::move(done).error()};
  return recovered;
}

// Recovery is an attempt here: its result is dropped, so the caller's request goes on whether or
// not it worked.
void recover_caller_import_job(const fs::path& data_path, ImportOwner owner, std::string_view session_id,
                               const AuthenticatedSession& caller, const LandedJobRecord& landed) {
  (void)recover_interrupted_import_job(data_path, owner, session_id, session_owner(caller), landed);
}

// Walks the session folders of both owners and ends their interrupted jobs. There is no caller
// yet, so no ownership is checked. Call it before this process starts jobs of its own, while the
// in-memory sets are still empty.
RecoveredImportJobs recover_import_jobs_at_start(const fs::path& data_path, const LandedJobRecord& landed) {
  RecoveredImportJobs count;
  for (ImportOwner owner : {ImportOwner::Items, ImportOwner::Clients}) {
    std::error_code ec;
    auto parent = data_path / (std::string(import_owner_text(owner)) + "-import-drafts");
    fs::directory_iterator sessions(parent, ec);
    // A folder that cannot be listed, such as one not created yet, only skips this owner.
    if (ec) continue;
    for (const auto& entry : sessions) {
      auto sid = entry.path().filename().string();
      // Entries whose name is no session id, or that hold no session database, are passed over.
      if (!parse_import_session_id(sid) || !fs::exists(entry.path() / kSessionDbName, ec)) continue;
      Recovery outcome = Recovery::None;
      auto done = with_common_write(data_path, owner, sid, [&](crud::CrudContext& ctx) -> TextResult<void> {
        VELMORA_ASSIGN_OR_RETURN(outcome, recover_in(ctx, owner, sid, landed));
        return {};
      });
      // Tested before the outcome, which is set ahead of the commit: a job counts only if its
      // change was stored. One session's failure is logged and the walk goes on.
      if (!done) {
        logging::warn(kLogTarget, "import job recovery failed", {{"folder", entry.path().string()}, {"error", done.error()}});
      } else if (outcome == Recovery::Failed) {
        ++count.failed;
      } else if (outcome == Recovery::Succeeded) {
        ++count.succeeded;
      }
    }
  }
  return count;
}

}  // namespace velmora::imports
