/*
 * Runs the import job runner against real staging databases and checks both the returned values
 * and the rows left behind. A test usually claims a session with start_import_job, drops the
 * claim's `live` registration to stand for a run that died, then lets a recovery, a second claim
 * or finish_import_job act on what is stored. Two facts decide the outcome: whether the job is
 * registered live in this process, and what the `landed` callback says about its rows. The stored
 * session state and job payload are read back over separate connections, so the checks see
 * committed data.
 */
#include "imports/import_jobs.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "imports/imports_test_support.hpp"

namespace velmora::imports {
namespace {

// Two distinct ids of 32 hex digits, so a record shows which job it belongs to. A short id such as
// "x" is refused by the claim, as RefusedClaimsLeaveTheSessionReady checks.
const std::string kJob = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

// Tests compare the stored payload with this text byte for byte, so member order and spacing
// matter. The id goes in unescaped, which is fine for hex digits.
std::string running(std::string_view id, std::uint64_t total) {
  return R"({"job_id":")" + std::string(id) + R"(","status":"running","total_rows":)" + std::to_string(total) +
         R"(,"processed_rows":0,"error":null,"result":null})";
}

// A shop database that holds no proof of any job.
TextResult<std::optional<std::string>> none_landed(ImportOwner, std::string_view, std::uint64_t) {
  // A successful result around an empty optional: the proof was read and shows no rows. That
  // differs from a Failure (proof unreadable) and from an empty LandedJobRecord (no proof read at
  // all), and recovery treats the three differently.
  return std::optional<std::string>{};
}

// A complete set of callbacks that lets a claim through; a test replaces just the member it is
// about. `rows` comes back from claimable_rows and reaches start_record as the total, so the
// default claim of kJob stores running(kJob, 3).
ImportClaimRules rules(std::uint64_t rows = 3) {
  ImportClaimRules r;
  r.landed = none_landed;
  r.claimable_rows = [rows](crud::CrudContext&) -> Result<std::uint64_t> { return rows; };
  r.start_record = [](std::string_view id, std::uint64_t total) { return running(id, total); };
  r.check_record = [](std::string_view) -> TextResult<void> { return {}; };
  return r;
}

// Members initialise in declaration order, and `id` and `owner` are both built from `up`, so `up`
// has to stay first. GoogleTest constructs the fixture anew for each test, so no session carries
// over.
struct JobsTest : ::testing::Test {
  testing::UploadDir up;
  std::string id = up.create("a.csv", "x").import_session_id;
  SessionOwner owner = session_owner(up.session);

  // Opens a connection for each query, so it sees what other connections have committed and keeps
  // nothing open between steps.
  std::string one(const std::string& sql) {
    auto conn = open_import_session_db(up.dir.path, ImportOwner::Items, id);
    return db::testing::first_text(*conn, sql);
  }
  // State and active job in one string, for example "ready/null". Without IFNULL a null job id
  // would turn the whole concatenation into NULL.
  std::string state() { return one("SELECT state || '/' || IFNULL(active_job_id, 'null') FROM import_session"); }
};

TEST_F(JobsTest, AClaimStartsOnceAndARepeatAnswersTheRunningJob) {
  auto first = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, rules());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->started_now);
  EXPECT_TRUE(import_job_is_live(ImportOwner::Items, id, kJob));
  EXPECT_EQ(state(), "processing/" + kJob);
  // Asks with kOther while kJob is live: the answer is kJob's stored record, and kOther is not
  // started.
  auto again = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kOther, rules());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->started_now);
  EXPECT_EQ(again->record, running(kJob, 3));

  finish_import_job(up.dir.path, ImportOwner::Items, id, kJob, R"({"job_id":"x","status":"succeeded"})", true);
  first->live.reset();
  EXPECT_EQ(state(), "completed/null");
  // Success cleared the active job, yet the session cannot be claimed again: a completed session
  // gets the same error code as a busy one.
  auto completed = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kOther, rules());
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().code.code, "IMPORT_ALREADY_PROCESSING");
}

TEST_F(JobsTest, RefusedClaimsLeaveTheSessionReady) {
  auto none = rules();
  // The refusal comes from the owner's callback, and its message must reach the caller unchanged.
  none.claimable_rows = [](crud::CrudContext&) -> Result<std::uint64_t> {
    return new_app_error(errc::INVALID_INPUT, "item import rows are required");
  };
  auto refused = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "item import rows are required");
  EXPECT_EQ(state(), "ready/null");
  // The refused claim must leave no job row behind, not just an unchanged session state.
  EXPECT_EQ(one("SELECT count(*) FROM import_jobs"), "0");
  auto other = owner;
  // One differing part of the owner is enough to refuse; the rest of the copy still matches.
  other.token_digest = "00";
  EXPECT_EQ(start_import_job(up.dir.path, ImportOwner::Items, id, other, kJob, rules()).error().message,
            "import session does not belong to the authenticated session");
  EXPECT_EQ(start_import_job(up.dir.path, ImportOwner::Items, id, owner, "x", rules()).error().code.code,
            "DB_RUNTIME_UNAVAILABLE");
}

// The claim's own transaction failing to begin or to commit: a database
// failure whose text stays a logged detail, the session left ready.
TEST_F(JobsTest, AClaimWhoseTransactionFailsAnswersTheDatabaseFailure) {
  struct Case {
    const char* name;
    bool hold_write_lock;
    std::string detail;
  };
  const Case cases[] = {
      {"begin while another writer holds the file", true, "database is locked"},
      {"commit refused by a deferred constraint", false, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto claim_rules = rules();
    if (!c.hold_write_lock) {
      // Leaves a deferred violation behind, so only the claim's COMMIT fails.
      claim_rules.claimable_rows = [](crud::CrudContext& ctx) -> Result<std::uint64_t> {
        // The parent table stays empty, so the row pointing at id 1 violates the foreign key.
        // INITIALLY DEFERRED postpones the check from the INSERT to the COMMIT. The callback is
        // handed the claim's own connection, which puts the violation inside the claim's
        // transaction.
        for (const char* sql : {"CREATE TEMP TABLE IF NOT EXISTS p (id INTEGER PRIMARY KEY)",
                                "CREATE TEMP TABLE IF NOT EXISTS c (p INTEGER REFERENCES p(id) "
                                "DEFERRABLE INITIALLY DEFERRED)",
                                "INSERT INTO c VALUES (1)"}) {
          if (sqlite3_exec(ctx.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_unavailable(sql);
        }
        // A normal row count, so the claim carries on through its writes and fails only at COMMIT.
        return 3;
      };
    }
    auto holder = open_import_session_db(up.dir.path, ImportOwner::Items, id);
    ASSERT_TRUE(holder);
    if (c.hold_write_lock) {
      // Takes SQLite's single write lock on the file, so the claim cannot begin its own write
      // transaction.
      ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    }
    auto refused = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, claim_rules);
    if (c.hold_write_lock) {
      ASSERT_TRUE(holder->exec("ROLLBACK"));
    }
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code.code, "DB_RUNTIME_UNAVAILABLE");
    // Comparing with the message of an empty failure shows that the public message does not depend
    // on the database text; that text is expected in `detail` alone.
    EXPECT_EQ(refused.error().message, db_unavailable("").message);
    EXPECT_EQ(refused.error().detail, c.detail);
    EXPECT_EQ(state(), "ready/null");
    EXPECT_EQ(one("SELECT count(*) FROM import_jobs"), "0");
    // The registration must go with the failed claim; a job left live here would be skipped by
    // recovery.
    EXPECT_FALSE(import_job_is_live(ImportOwner::Items, id, kJob));
  }
}

// The progress records of a job over their one kept connection: each is
// committed at once for the status reads, a failed one leaves no transaction
// open for the next, and none holds the file against the terminal record.
TEST_F(JobsTest, ProgressRecordsOverTheirKeptConnection) {
  auto claim = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, rules(250));
  ASSERT_TRUE(claim && claim->started_now);
  auto marked = [](std::uint64_t done) {
    return R"({"job_id":")" + kJob + R"(","status":"running","total_rows":250,"processed_rows":)" +
           std::to_string(done) + R"(,"error":null,"result":null})";
  };
  // Reads through the public status path on another connection, so a mark shows up only once its
  // transaction is committed.
  auto stored = [&] { return read_import_job_status(up.dir.path, ImportOwner::Items, id, owner, kJob).text; };
  ImportJobProgress progress(up.dir.path, ImportOwner::Items, id, owner, kJob);
  ASSERT_TRUE(progress.save(marked(100)));
  EXPECT_EQ(stored(), marked(100));
  {
    auto other = open_import_session_db(up.dir.path, ImportOwner::Items, id);
    // Succeeds only if the progress connection, still open at this point, holds no write lock
    // between records.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(other->exec("ROLLBACK"));
  }

  // The session taken over between two records: that record is refused and
  // rolled back, the next goes through once it is the job's again.
  auto token = one("SELECT session_token FROM import_session");
  auto set_token = [&](const std::string& value) {
    auto other = open_import_session_db(up.dir.path, ImportOwner::Items, id);
    ASSERT_TRUE(other->exec("UPDATE import_session SET session_token = '" + value + "'"));
  };
  set_token("00");
  auto refused = progress.save(marked(150));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "import session does not belong to the authenticated session");
  // Restored before the read below, because stored() goes through an owner check too. The mark is
  // still 100, so the refused 150 left no trace.
  set_token(token);
  EXPECT_EQ(stored(), marked(100));

  // Would fail if the refused save had left its transaction open on the kept connection.
  ASSERT_TRUE(progress.save(marked(200)));
  EXPECT_EQ(stored(), marked(200));
  // `progress` is still in scope with its connection open, so this also shows that the terminal
  // record can be written beside it.
  finish_import_job(up.dir.path, ImportOwner::Items, id, kJob, marked(250), true);
  EXPECT_EQ(stored(), marked(250));
  EXPECT_EQ(state(), "completed/null");
}

TEST_F(JobsTest, AJobWithoutALiveRunIsFailedOnAccessAndAtStartUp) {
  {
    auto claim = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, rules());
    ASSERT_TRUE(claim);
    // While live, nothing is recovered.
    EXPECT_FALSE(*recover_interrupted_import_job(up.dir.path, ImportOwner::Items, id, owner, none_landed));
  }  // the claim's request ended without handing the job over
  EXPECT_TRUE(*recover_interrupted_import_job(up.dir.path, ImportOwner::Items, id, owner, none_landed));
  // A failed job stays the session's active job, while a completed one is cleared to null. The
  // ready state is what lets the next claim in.
  EXPECT_EQ(state(), "ready/" + kJob);
  EXPECT_EQ(one("SELECT payload FROM import_jobs"),
            R"({"job_id":")" + kJob +
                R"(","status":"failed","total_rows":3,"processed_rows":0,"error":"import job was interrupted","result":null})");

  // A later claim is accepted; the backend then stops before the job ends.
  auto claim = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kOther, rules());
  ASSERT_TRUE(claim && claim->started_now);
  // Drops only the in-memory registration. The database still says processing, which is what a
  // stopped backend leaves behind.
  claim->live.reset();
  // Counts one: kJob's record already ended as failed and is not counted again.
  EXPECT_EQ(recover_import_jobs_at_start(up.dir.path, none_landed).failed, 1u);
  EXPECT_EQ(state(), "ready/" + kOther);
  // The job id is needed here because the table now holds two records, kJob's and kOther's.
  EXPECT_EQ(one("SELECT json_extract(payload, '$.error') FROM import_jobs WHERE job_id = '" + kOther + "'"),
            "import job was interrupted");
}

// A job an earlier process left running: the start-up asks whether its rows
// landed before it fails it.
TEST_F(JobsTest, AtStartUpAJobWhoseRowsLandedSucceedsAndOnlyTheOthersFail) {
  const std::string succeeded = R"({"job_id":")" + kJob + R"(","status":"succeeded"})";
  // `state` and `record` are what must be stored after the start-up recovery, and `count` is
  // {failed, succeeded}. A `record` of "failed" is a marker: the check then looks at the error
  // member instead of comparing the whole payload.
  struct Case {
    const char* name;
    LandedJobRecord landed;
    std::string state;
    std::string record;
    RecoveredImportJobs count;
  };
  const Case cases[] = {
      {"rows landed",
       [&](ImportOwner, std::string_view job, std::uint64_t total) -> TextResult<std::optional<std::string>> {
         EXPECT_EQ(job, kJob);
         // The 3 comes from the stored record's total_rows, which the default rules() put there at
         // the claim.
         EXPECT_EQ(total, 3u);
         return std::optional<std::string>(succeeded);
       },
       "completed/null", succeeded, {0, 1}},
      {"no rows landed",
       [](ImportOwner, std::string_view, std::uint64_t) -> TextResult<std::optional<std::string>> {
         return std::optional<std::string>{};
       },
       "ready/" + kJob, "failed", {1, 0}},
      {"the proof unreadable",
       [](ImportOwner, std::string_view, std::uint64_t) -> TextResult<std::optional<std::string>> {
         return Failure{std::string("database is locked")};
       },
       "processing/" + kJob, running(kJob, 3), {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate upload directory for each case, so the start-up scan finds only this case's
    // session and the counts are exact.
    testing::UploadDir other_up;
    std::string sid = other_up.create("a.csv", "x").import_session_id;
    auto claim = start_import_job(other_up.dir.path, ImportOwner::Items, sid, session_owner(other_up.session), kJob,
                                  rules());
    ASSERT_TRUE(claim && claim->started_now);
    claim->live.reset();
    auto recovered = recover_import_jobs_at_start(other_up.dir.path, c.landed);
    EXPECT_EQ(recovered.failed, c.count.failed);
    EXPECT_EQ(recovered.succeeded, c.count.succeeded);
    auto conn = open_import_session_db(other_up.dir.path, ImportOwner::Items, sid);
    EXPECT_EQ(db::testing::first_text(*conn, "SELECT state || '/' || IFNULL(active_job_id, 'null') FROM import_session"),
              c.state);
    // An access afterwards asks the proof again: an ended job stays as it
    // is, one whose proof is still unreadable stays running.
    auto again = recover_interrupted_import_job(other_up.dir.path, ImportOwner::Items, sid,
                                                session_owner(other_up.session), c.landed);
    // Only the unreadable proof gives an error. In the other two cases the session is no longer
    // processing, so the call succeeds and recovers nothing.
    EXPECT_EQ(again.ok(), c.state != "processing/" + kJob);
    if (again) {
      EXPECT_FALSE(*again);
    }
    EXPECT_EQ(db::testing::first_text(*conn, "SELECT state || '/' || IFNULL(active_job_id, 'null') FROM import_session"),
              c.state);
    auto record = db::testing::first_text(*conn, "SELECT payload FROM import_jobs");
    if (c.record == "failed") {
      EXPECT_EQ(db::testing::first_text(*conn, "SELECT json_extract(payload, '$.error') FROM import_jobs"),
                "import job was interrupted");
    } else {
      EXPECT_EQ(record, c.record);
    }
  }
}

// The start-up could not open the session, so the job is still running when
// a request reaches it: whichever path ends it reads its proof first, and the
// landed rows are never committed a second time.
TEST_F(JobsTest, EveryPathThatEndsAJobReadsItsProofFirst) {
  const std::string succeeded = R"({"job_id":")" + kJob + R"(","status":"succeeded"})";
  LandedJobRecord landed = [&](ImportOwner, std::string_view job, std::uint64_t total)
      -> TextResult<std::optional<std::string>> {
    EXPECT_EQ(total, 3u);
    // Only kJob has landed rows.
    if (job != kJob) return std::optional<std::string>{};
    return std::optional<std::string>(succeeded);
  };
  struct Case {
    const char* name;
    std::function<void(testing::UploadDir&, const std::string&)> access;
  };
  const Case cases[] = {
      {"a status, page or discard read",
       [&](testing::UploadDir& u, const std::string& sid) {
         auto recovered = recover_interrupted_import_job(u.dir.path, ImportOwner::Items, sid,
                                                         session_owner(u.session), landed);
         // ASSERT_TRUE returns from this lambda alone; the loop's checks after `access` still run.
         ASSERT_TRUE(recovered) << recovered.error();
         EXPECT_TRUE(*recovered);
       }},
      {"a commit", [&](testing::UploadDir& u, const std::string& sid) {
         auto claim_rules = rules();
         claim_rules.landed = landed;
         auto claim = start_import_job(u.dir.path, ImportOwner::Items, sid, session_owner(u.session), kOther,
                                       claim_rules);
         // The claim first ends kJob from its proof, which completes the session, and then finds
         // nothing left to claim for kOther.
         ASSERT_FALSE(claim);
         EXPECT_EQ(claim.error().code.code, "IMPORT_ALREADY_PROCESSING");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::UploadDir u;
    std::string sid = u.create("a.csv", "x").import_session_id;
    auto claim = start_import_job(u.dir.path, ImportOwner::Items, sid, session_owner(u.session), kJob, rules());
    ASSERT_TRUE(claim && claim->started_now);
    claim->live.reset();
    auto staging = open_import_session_db(u.dir.path, ImportOwner::Items, sid);
    // A schema version the code does not accept keeps the start-up from opening the session. This
    // connection was opened beforehand, so it can put the right version back afterwards.
    ASSERT_TRUE(staging->exec("PRAGMA user_version = 99"));
    auto at_start = recover_import_jobs_at_start(u.dir.path, landed);
    EXPECT_EQ(at_start.failed + at_start.succeeded, 0u);
    ASSERT_TRUE(staging->exec("PRAGMA user_version = " + std::to_string(kStagingSchemaVersion)));

    c.access(u, sid);
    auto state = [&] {
      return db::testing::first_text(*staging, "SELECT state || '/' || IFNULL(active_job_id, 'null') FROM import_session");
    };
    EXPECT_EQ(state(), "completed/null");
    EXPECT_EQ(db::testing::first_text(*staging, "SELECT payload FROM import_jobs"), succeeded);
    // Uses rules() whose proof denies any landed rows, and is still refused: the completed state
    // alone blocks a second commit.
    auto second = start_import_job(u.dir.path, ImportOwner::Items, sid, session_owner(u.session), kOther, rules());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code.code, "IMPORT_ALREADY_PROCESSING");
    EXPECT_EQ(state(), "completed/null");
  }
}

// A path without a proof read ends no job.
TEST_F(JobsTest, APathWithoutAProofReadLeavesTheJobRunning) {
  auto claim = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, rules());
  ASSERT_TRUE(claim && claim->started_now);
  claim->live.reset();
  // Tests the result itself, not its value: without a proof read the call is an error, unlike the
  // plain false given for a live job.
  EXPECT_FALSE(recover_interrupted_import_job(up.dir.path, ImportOwner::Items, id, owner, LandedJobRecord{}));
  auto blind = rules();
  blind.landed = LandedJobRecord{};
  // The claim reports a failure instead of answering the running record, since it can neither end
  // kJob nor find it live.
  EXPECT_EQ(start_import_job(up.dir.path, ImportOwner::Items, id, owner, kOther, blind).error().code.code,
            "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(state(), "processing/" + kJob);
}

// Rows this process committed keep their job out of any recovery here, even
// when its terminal record never came.
TEST_F(JobsTest, AJobWhoseRowsLandedHereIsNeverFailedByThisProcess) {
  auto claim = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, rules());
  ASSERT_TRUE(claim && claim->started_now);
  // Called while the job is still live, so there is no moment at which it is neither live nor kept
  // and a recovery could fail it.
  keep_import_job_for_next_start(ImportOwner::Items, id, kJob);
  claim->live.reset();
  // none_landed would normally make this recovery fail the job; the kept mark must win over it.
  EXPECT_FALSE(*recover_interrupted_import_job(up.dir.path, ImportOwner::Items, id, owner, none_landed));
  EXPECT_EQ(recover_import_jobs_at_start(up.dir.path, none_landed).failed, 0u);
  auto again = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kOther, rules());
  ASSERT_TRUE(again);
  // To a new claim the kept job looks like a running one: its record is answered and kOther is not
  // started.
  EXPECT_FALSE(again->started_now);
  EXPECT_EQ(state(), "processing/" + kJob);
}

TEST_F(JobsTest, TheTerminalRecordNeedsTheSessionProcessingThisJob) {
  auto claim = start_import_job(up.dir.path, ImportOwner::Items, id, owner, kJob, rules());
  ASSERT_TRUE(claim);
  {
    auto conn = open_import_session_db(up.dir.path, ImportOwner::Items, id);
    // Changes only the state; the active job is still kJob. A matching job id is therefore not
    // enough for the terminal write.
    ASSERT_TRUE(conn->exec("UPDATE import_session SET state = 'ready'"));
  }
  finish_import_job(up.dir.path, ImportOwner::Items, id, kJob, R"({"status":"failed"})", false);
  // finish_import_job returns nothing, so the refusal shows only in the unchanged record.
  EXPECT_EQ(one("SELECT payload FROM import_jobs"), running(kJob, 3));

  auto status = read_import_job_status(up.dir.path, ImportOwner::Items, id, owner, kJob);
  EXPECT_EQ(status.kind, JobStatusRead::Found);
  EXPECT_EQ(read_import_job_status(up.dir.path, ImportOwner::Items, id, owner, kOther).kind, JobStatusRead::NotFound);
  // The same session and job ids under the other import owner find nothing: sessions are kept
  // apart by owner.
  EXPECT_EQ(read_import_job_status(up.dir.path, ImportOwner::Clients, id, owner, kJob).kind, JobStatusRead::NotFound);
  auto other = owner;
  // The token digest still matches here; a different terminal alone makes the caller a stranger to
  // the session.
  other.terminal.terminal_id = "T9";
  EXPECT_EQ(read_import_job_status(up.dir.path, ImportOwner::Items, id, other, kJob).kind, JobStatusRead::NotOwner);
}

}  // namespace
}  // namespace velmora::imports
