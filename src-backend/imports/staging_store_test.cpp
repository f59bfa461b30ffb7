/*
 * Exercises the staging store on real folders and SQLite files, and compares refusals by their
 * exact texts where the wording matters. Sessions come from `create_import_session`, which leaves
 * original.bin empty, or from the fixture's `create`, which also takes the file's content. Results
 * are then checked from outside the store, with stat, direct SQL and path lookups. The clock is an
 * argument, `kTestNow`, so session ages are exact to the second.
 */
#include "imports/staging_store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/secure_random.hpp"
#include "imports/imports_test_support.hpp"
#include "imports/rows/common.hpp"

namespace velmora::imports {
namespace {

using testing::kTestNow;
using testing::test_session;

// The three id parsers differ on purpose-built inputs: the session id is trimmed and lower-cased,
// the job id is taken exactly as written, and the row id is trimmed but must not be blank.
TEST(ImportIds, SessionJobAndRowIds) {
  struct Case {
    std::string input;
    std::string session;  // expected, or the failure text
    std::string job;
  };
  // 32 hexadecimal digits in mixed case with blanks around them. The session parser accepts this
  // and gives the lower-case form, while the job parser refuses it because of the blanks alone:
  // the second case has the same digits without them and passes unchanged.
  const std::string upper = "  0123456789ABCDEF0123456789abcdef ";
  const Case cases[] = {
      {upper, "0123456789abcdef0123456789abcdef", "import job id is invalid"},
      {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789abcdef"},
      {std::string(31, 'a'), "import_session_id is invalid", "import job id is invalid"},
      {std::string(33, 'a'), "import_session_id is invalid", "import job id is invalid"},
      {std::string(31, 'a') + "g", "import_session_id is invalid", "import job id is invalid"},
  };
  for (const auto& c : cases) {
    auto session = parse_import_session_id(c.input);
    EXPECT_EQ(session ? *session : session.error(), c.session) << c.input;
    auto job = parse_import_job_id(c.input);
    EXPECT_EQ(job ? *job : job.error(), c.job) << c.input;
  }
  EXPECT_EQ(*parse_import_row_id(" 12 "), "12");
  EXPECT_EQ(parse_import_row_id("  ").error(), "import_row_id is required");
}

// A new session must be complete when the call returns: trimmed file name, folder under the
// owner's own drafts directory, database schema and its single row.
TEST(ImportStagingStore, CreatesThePrivateSessionDatabaseWithItsRow) {
  testing::UploadDir up;
  auto staged = create_import_session(up.dir.path, ImportOwner::Items, "  lista.csv ", up.session, kTestNow);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->file_name, "lista.csv");
  EXPECT_EQ(staged->import_session_id.size(), 32u);
  auto dir = up.dir.path / "items-import-drafts" / staged->import_session_id;
  EXPECT_EQ(staged->original_path, dir / "original.bin");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "session.sqlite").c_str(), &st), 0);
  // Only the file's owner may read or write the database; the mask drops the file type bits from
  // `st_mode` so that just the permissions are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto conn = open_import_session_db(up.dir.path, ImportOwner::Items, staged->import_session_id);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(*db::query_int(*conn, "PRAGMA user_version"), 2);
  EXPECT_EQ(db::testing::first_text(*conn, "PRAGMA journal_mode"), "wal");
  // The row keeps the token's SHA-256 digest and not the token, which is the form `SessionOwner`
  // carries for the owner check.
  EXPECT_EQ(db::testing::first_text(*conn, "SELECT session_token FROM import_session"), sha256_hex("token-1"));
  EXPECT_EQ(db::testing::first_text(*conn, "SELECT state || '/' || IFNULL(active_job_id, 'null') FROM import_session"),
            "ready/null");
  EXPECT_EQ(*db::query_int(*conn, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'rows_%_idx'"), 3);

  // A name that is blank after trimming is refused, so " " counts as no name at all.
  EXPECT_EQ(create_import_session(up.dir.path, ImportOwner::Items, " ", up.session, kTestNow).error(),
            "file_name is required");
}

// Opening must never create anything: a session id is looked up only under its owner, and a
// database of another schema version is refused instead of being read.
TEST(ImportStagingStore, OpenRefusesMissingSessionsAndOtherSchemaVersions) {
  testing::UploadDir up;
  auto staged = up.create("a.csv", "x");
  const auto& id = staged.import_session_id;
  // The id exists for Items, so asking for it as Clients shows that the owner is part of the
  // lookup. The next check makes sure the failed attempt left no Clients folder behind.
  EXPECT_EQ(open_import_session_db(up.dir.path, ImportOwner::Clients, id).error(), "import session does not exist");
  EXPECT_FALSE(fs::exists(up.dir.path / "clients-import-drafts"));
  {
    // The inner scope closes this connection before the store opens the database again. Version 3
    // is one above `kStagingSchemaVersion`, and the refusal names the version found.
    auto conn = open_import_session_db(up.dir.path, ImportOwner::Items, id);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("PRAGMA user_version = 3;"));
  }
  EXPECT_EQ(open_import_session_db(up.dir.path, ImportOwner::Items, id).error(), "unsupported import schema version 3");
}

TEST(ImportStagingStore, TransactionChecksTheOwnerAndRollsBackAFailedBody) {
  testing::UploadDir up;
  auto id = up.create("a.csv", "x").import_session_id;
  // The update itself succeeds and the body then fails, so there is a real change to undo. An
  // update failure would give another text and break the comparison with "body failed".
  auto set_state = [&](crud::CrudContext& ctx) -> TextResult<void> {
    import_rows::common::import_session_Patch patch;
    patch.state = "processing";
    auto n = import_rows::common::update_import_session_rows(ctx, crud::filter::all(), std::move(patch));
    if (!n) return Failure{n.error().message};
    return Failure{std::string("body failed")};
  };
  EXPECT_EQ(with_import_session_transaction(up.dir.path, ImportOwner::Items, id, up.session, true, set_state).error(),
            "body failed");
  // Passing the ready check in a second transaction proves the rollback: had "processing" been
  // kept, the state would no longer be "ready".
  auto ready = [](crud::CrudContext& ctx) { return require_import_session_ready(ctx); };
  EXPECT_TRUE(with_import_session_transaction(up.dir.path, ImportOwner::Items, id, up.session, false, ready));

  const std::string foreign = "import session does not belong to the authenticated session";
  // Each of the two callers differs from the creator in one part, the first by token and the
  // second by terminal id. Both must be refused, so a match on one part is not enough.
  auto other_token = test_session("token-2");
  auto other_terminal = up.session;
  other_terminal.context.terminal_id = "T2";
  for (const auto& who : {other_token, other_terminal}) {
    EXPECT_EQ(with_import_session_transaction(up.dir.path, ImportOwner::Items, id, who, false, ready).error(), foreign);
  }
}

// The two removals treat a missing target differently: original.bin must be there, so its second
// removal fails, while removing a folder that is already gone succeeds.
TEST(ImportStagingStore, RemovalOfFolderAndOriginal) {
  testing::UploadDir up;
  auto id = up.create("a.csv", "x").import_session_id;
  EXPECT_TRUE(remove_import_original_file(up.dir.path, ImportOwner::Items, id));
  EXPECT_FALSE(remove_import_original_file(up.dir.path, ImportOwner::Items, id));
  EXPECT_TRUE(remove_import_session_dir(up.dir.path, ImportOwner::Items, id));
  EXPECT_FALSE(fs::exists(up.dir.path / "items-import-drafts" / id));
  EXPECT_TRUE(remove_import_session_dir(up.dir.path, ImportOwner::Items, id));
}

TEST(ImportStagingStore, ExpiredSessionsAndBrokenFoldersGoAtStartUp) {
  testing::UploadDir up;
  // Makes a session `age` seconds old and marks its body as received. Without the mark the
  // clean-up would remove it for its untouched original.bin, whatever its age, and the age limit
  // would not be tested.
  auto make = [&](std::int64_t age, ImportOwner owner) {
    auto s = create_import_session(up.dir.path, owner, "a.csv", up.session, kTestNow - age);
    EXPECT_TRUE(mark_import_body_received(up.dir.path, owner, s->import_session_id));
    return up.dir.path / (owner == ImportOwner::Items ? "items-import-drafts" : "clients-import-drafts") /
           s->import_session_id;
  };
  // The limit itself is still kept: 86400 seconds is exactly one day, and 86401 is the first age
  // that goes. The expired one belongs to Clients, so the walk has to cover both owners' folders.
  auto kept = make(86400, ImportOwner::Items);
  auto old = make(86401, ImportOwner::Clients);
  auto empty = up.dir.path / "items-import-drafts" / "no-database";
  fs::create_directories(empty);
  auto unreadable = up.dir.path / "items-import-drafts" / "unreadable";
  fs::create_directories(unreadable);
  testing::write_bytes(unreadable / "session.sqlite", "not a database at all, just text of some length");
  // Age 0 and a received body leave the deleted row as the one reason to remove this folder.
  auto rowless = make(0, ImportOwner::Items);
  {
    auto conn = db::Connection::open((rowless / "session.sqlite").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn->exec("DELETE FROM import_session"));
  }
  // Neither entry belongs to an owner's drafts directory: one is a plain file with a similar name,
  // the other a folder with a different name. The walk must pass over them without failing.
  testing::write_bytes(up.dir.path / "other-import-drafts.txt", "");
  fs::create_directories(up.dir.path / "drafts" / "x");

  auto removed = remove_expired_import_sessions(up.dir.path, kTestNow);
  ASSERT_TRUE(removed) << removed.error();
  // Four are counted: the expired session, the folder without a database, the one whose database
  // is plain text, and the one without a row.
  EXPECT_EQ(*removed, 4u);
  EXPECT_TRUE(fs::exists(kept));
  for (const auto& gone : {old, empty, unreadable, rowless}) EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(up.dir.path / "drafts" / "x"));
  EXPECT_FALSE(remove_expired_import_sessions(up.dir.path / "missing", kTestNow));
}

// An upload cut off before its body was whole goes at the next start however
// young; one received whole keeps its day, with original.bin or once staged.
TEST(ImportStagingStore, SessionsWhoseBodyNeverArrivedWholeGoAtStartUp) {
  // Every session here has age 0, so only the state of its body can decide whether it goes.
  testing::UploadDir up;
  auto dir_of = [&](const StagedSession& s) { return up.dir.path / "items-import-drafts" / s.import_session_id; };
  auto created = create_import_session(up.dir.path, ImportOwner::Items, "a.csv", up.session, kTestNow);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::exists(created->original_path));  // before any byte arrives
  auto cut = create_import_session(up.dir.path, ImportOwner::Items, "b.csv", up.session, kTestNow);
  ASSERT_TRUE(cut) << cut.error();
  // Bytes in original.bin do not make it whole: 4096 of them without the received mark are treated
  // like the empty file of `created`.
  testing::write_bytes(cut->original_path, std::string(4096, 'x'));
  auto whole = up.create("c.csv", "codigo;nombre\n");
  auto staged = up.create("d.csv", "codigo;nombre\n");
  // Staging has to come before the removal, since it reads the rows from original.bin. Afterwards
  // the session lives on in its database alone, and the clean-up must not take the absent original
  // for a cut-off upload.
  ASSERT_TRUE(stage_import_raw_rows(up.dir.path, ImportOwner::Items, staged.import_session_id));
  ASSERT_TRUE(remove_import_original_file(up.dir.path, ImportOwner::Items, staged.import_session_id));

  auto removed = remove_expired_import_sessions(up.dir.path, kTestNow);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(dir_of(*created)));
  EXPECT_FALSE(fs::exists(dir_of(*cut)));
  EXPECT_TRUE(fs::exists(whole.original_path));
  EXPECT_TRUE(fs::exists(dir_of(staged) / "session.sqlite"));
}

}  // namespace
}  // namespace velmora::imports
