/*
 * Keeps each import session in a folder of its own below the data path, with a SQLite staging
 * database, the uploaded original and an empty mark that says the upload arrived in full.
 * create_import_session makes the folder and database, the upload is written next, and
 * mark_import_body_received comes after it. Later work reopens the database through
 * open_import_session_db, and with_import_session_transaction checks the session's owner before it
 * runs the given body. Cleanup judges a folder by the same three files, so the order in which they
 * appear matters.
 */
#include "imports/staging_store.hpp"

#include <sqlite3.h>

#include <fstream>
#include <system_error>

#include "base/log.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "imports/rows/common.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::imports {
namespace {

constexpr std::string_view kLogTarget = "velmora_pos_fixed::imports";
// How long a statement waits for another connection's lock before SQLite reports the database as
// busy.
constexpr int kBusyTimeoutMs = 5000;

namespace rc = import_rows::common;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length must match exactly. Slashes and dots are not hex digits, so a text that passes is
// always a single folder name and cannot lead out of the owner's folder.
bool all_hex(std::string_view text, std::size_t size) {
  if (text.size() != size) return false;
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// The suffix is repeated in remove_expired_import_sessions; if the two differed, cleanup would
// pass over these folders.
fs::path owner_folder(const fs::path& data_path, ImportOwner owner) {
  return data_path / (std::string(import_owner_text(owner)) + "-import-drafts");
}

// Both settings belong to the connection and are not stored in the file, so they are applied after
// each open. SQLite ignores foreign_keys inside a transaction, so this has to come before BEGIN.
TextResult<void> configure(db::Connection& conn) {
  if (sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs) != SQLITE_OK) return Failure{conn.last_error()};
  return conn.exec("PRAGMA foreign_keys = ON;");
}

std::string text_of(const AppError& error) { return app_error_display(error); }

// The table's single row has key 1. A failed query and a missing row give different failures.
TextResult<rc::import_session_Row> read_session_row(crud::CrudContext& staging) {
  auto row = rc::get_import_session_row(staging, rc::import_session_Key{1});
  if (!row) return Failure{text_of(row.error())};
  if (!*row) return Failure{std::string("import session does not exist")};
  return std::move(**row);
}

}  // namespace

StagingTables owner_tables(ImportOwner owner) {
  return owner == ImportOwner::Items ? StagingTables::Items : StagingTables::Clients;
}

// Upper-case digits are lowered so that "AB…" and "ab…" lead to the same folder even where file
// names are case-sensitive.
TextResult<std::string> parse_import_session_id(std::string_view text) {
  auto id = std::string(trim_white_space(text));
  if (!all_hex(id, 32)) return Failure{std::string("import_session_id is invalid")};
  for (char& c : id) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return id;
}

// Unlike a session id, a job id is neither trimmed nor lowered: surrounding blanks make it
// invalid, and upper case is returned as given.
TextResult<std::string> parse_import_job_id(std::string_view text) {
  if (!all_hex(text, 32)) return Failure{std::string("import job id is invalid")};
  return std::string(text);
}

TextResult<std::string> parse_import_row_id(std::string_view text) {
  auto id = trim_white_space(text);
  if (id.empty()) return Failure{std::string("import_row_id is required")};
  return std::string(id);
}

// Only computes the path; whether the folder exists is left to the caller.
TextResult<fs::path> import_session_dir(const fs::path& data_path, ImportOwner owner, std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto id, parse_import_session_id(session_id));
  return owner_folder(data_path, owner) / id;
}

TextResult<fs::path> import_session_db_path(const fs::path& data_path, ImportOwner owner,
                                            std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto dir, import_session_dir(data_path, owner, session_id));
  return dir / kSessionDbName;
}

TextResult<void> commit_or_roll_back(db::Connection& conn) {
  auto committed = conn.exec("COMMIT");
  // A COMMIT can fail, for instance on a busy database, and leave the transaction open. The
  // rollback then ends it, and the caller still gets the result of the COMMIT.
  if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
  return committed;
}

void roll_back_if_open(db::Connection& conn) {
  // SQLite ends the transaction by itself on some errors, and a ROLLBACK without one would fail,
  // hence the autocommit test.
  if (conn && !conn.autocommit()) (void)conn.exec("ROLLBACK");
}

TextResult<crud::CrudContext> open_staging_context(db::Connection& conn, StagingTables set) {
  // Passed by address, so it is static and outlives the returned context.
  static const crud::DerivedRegistry kNoDerivations{};
  auto ctx = crud::open_crud_context(conn.raw(), db::TerminalContext{}, staging_registry(set), &kNoDerivations);
  if (!ctx) return Failure{text_of(ctx.error())};
  return std::move(*ctx);
}

// The name is checked before anything touches the disk. A failure after the folder is made leaves
// it behind; remove_expired_import_sessions collects it later, because it has no database or has
// an original without the received mark.
TextResult<StagedSession> create_import_session(const fs::path& data_path, ImportOwner owner,
                                                std::string_view file_name, const AuthenticatedSession& session,
                                                std::int64_t now) {
  auto name = std::string(trim_white_space(file_name));
  if (name.empty()) return Failure{std::string("file_name is required")};
  VELMORA_ASSIGN_OR_RETURN(auto id, random_uuid_v4_hex());
  auto dir = owner_folder(data_path, owner) / id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failure{ec.message()};
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return Failure{ec.message()};
  // Before the session: whatever a crash leaves from here on, a start removes
  // until the body is marked received.
  if (!std::ofstream(dir / kOriginalFileName, std::ios::binary | std::ios::trunc))
    return Failure{std::string("original.bin cannot be created")};
  VELMORA_ASSIGN_OR_RETURN(auto conn, db::Connection::open((dir / kSessionDbName).string(),
                                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  // SQLite gives the -wal and -shm files the permissions of the database, so these are narrowed
  // before WAL is switched on.
  fs::permissions(dir / kSessionDbName, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (ec) return Failure{ec.message()};
  VELMORA_TRY(configure(conn));
  // The journal mode cannot change to WAL inside a transaction. It is stored in the file, so
  // reopening does not repeat it.
  VELMORA_TRY(conn.exec("PRAGMA journal_mode = WAL;"));
  // The tables, the version and the session row are committed together. A crash before the commit
  // leaves version 0 and no tables, never half a schema.
  auto work = [&]() -> TextResult<void> {
    VELMORA_TRY(conn.exec("BEGIN DEFERRED"));
    VELMORA_TRY(conn.exec(staging_script(StagingTables::Common)));
    VELMORA_TRY(conn.exec(staging_script(owner_tables(owner))));
    VELMORA_TRY(conn.exec(fmt::format("PRAGMA user_version = {};", kStagingSchemaVersion)));
    VELMORA_ASSIGN_OR_RETURN(auto ctx, open_staging_context(conn, StagingTables::Common));
    const auto& scope = session.context;
    // The key is 1, as read_session_row expects. The token is stored only as its SHA-256 digest,
    // which session_owner computes in the same way for later comparison.
    auto inserted = rc::insert_import_session_row(
        ctx, rc::import_session_Changes{1, std::string(import_owner_text(owner)), name,
                                        sha256_hex(session.session_token), scope.tax_id, scope.store_type,
                                        scope.location_name, scope.terminal_id, "ready", std::nullopt, now});
    if (!inserted) return Failure{text_of(inserted.error())};
    return commit_or_roll_back(conn);
  };
  auto done = work();
  if (!done) {
    roll_back_if_open(conn);
    return Failure{std::move(done).error()};
  }
  return StagedSession{id, name, dir / kOriginalFileName};
}

TextResult<db::Connection> open_import_session_db(const fs::path& data_path, ImportOwner owner,
                                                  std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto path, import_session_db_path(data_path, owner, session_id));
  std::error_code ec;
  // Tested first so that a missing session gets its own message instead of SQLite's open error.
  if (!fs::is_regular_file(path, ec)) return Failure{std::string("import session does not exist")};
  VELMORA_ASSIGN_OR_RETURN(auto conn, db::Connection::open(path.string(), SQLITE_OPEN_READWRITE));
  VELMORA_TRY(configure(conn));
  VELMORA_ASSIGN_OR_RETURN(auto version, db::query_int(conn, "PRAGMA user_version"));
  if (version != kStagingSchemaVersion) return Failure{fmt::format("unsupported import schema version {}", version)};
  return conn;
}

// Holds the digest in place of the token, so it can be compared with the stored row directly.
SessionOwner session_owner(const AuthenticatedSession& session) {
  return SessionOwner{session.context, sha256_hex(session.session_token)};
}

TextResult<void> with_import_session_transaction(const fs::path& data_path, ImportOwner owner,
                                                 std::string_view session_id, const SessionOwner& session,
                                                 bool write, const StagingBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto conn, open_import_session_db(data_path, owner, session_id));
  // IMMEDIATE takes the write lock at once, so two writers cannot both read the same state and
  // then act on it. A DEFERRED transaction that starts writing after another connection has
  // committed would be refused as busy without waiting.
  VELMORA_TRY(conn.exec(write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  auto work = [&]() -> TextResult<void> {
    // The context is local to the lambda, so on failure it is gone before the rollback below runs.
    VELMORA_ASSIGN_OR_RETURN(auto ctx, open_staging_context(conn, owner_tables(owner)));
    VELMORA_TRY(require_import_session_owner(ctx, owner, session));
    VELMORA_TRY(body(ctx));
    return commit_or_roll_back(conn);
  };
  auto done = work();
  if (!done) roll_back_if_open(conn);
  return done;
}

TextResult<void> require_import_session_owner(crud::CrudContext& staging, ImportOwner owner,
                                              const SessionOwner& session) {
  VELMORA_ASSIGN_OR_RETURN(auto row, read_session_row(staging));
  const auto& scope = session.terminal;
  // All six values have to match. A new login on the same terminal has another token and therefore
  // does not own the session.
  bool same = row.owner == import_owner_text(owner) && row.session_token == session.token_digest &&
              row.tax_id == scope.tax_id && row.store_type == scope.store_type &&
              row.location_name == scope.location_name && row.terminal_id == scope.terminal_id;
  if (!same) return Failure{std::string("import session does not belong to the authenticated session")};
  return {};
}

// The answer holds only within the transaction it is read in, so a caller that goes on to change
// the state needs the check and the change in one write transaction.
TextResult<void> require_import_session_ready(crud::CrudContext& staging) {
  VELMORA_ASSIGN_OR_RETURN(auto row, read_session_row(staging));
  if (row.state != "ready") return Failure{std::string("import is already processing")};
  return {};
}

// Differs from the check above in letting a completed import through as well.
TextResult<void> require_import_session_ready_or_completed(crud::CrudContext& staging) {
  VELMORA_ASSIGN_OR_RETURN(auto row, read_session_row(staging));
  if (row.state != "ready" && row.state != "completed") return Failure{std::string("import is already processing")};
  return {};
}

// Reads the name from the database but does not test whether the file itself is still there. The
// id returned is the folder's name, so it is already trimmed and in lower case.
TextResult<OriginalFile> read_import_original_file(const fs::path& data_path, ImportOwner owner,
                                                   std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto dir, import_session_dir(data_path, owner, session_id));
  VELMORA_ASSIGN_OR_RETURN(auto conn, open_import_session_db(data_path, owner, session_id));
  VELMORA_ASSIGN_OR_RETURN(auto stmt,
                           db::Statement::prepare(conn, "SELECT file_name FROM import_session WHERE singleton = 1 "
                                                        "AND owner = ?1"));
  VELMORA_TRY(stmt.bind(1, std::string(import_owner_text(owner))));
  VELMORA_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return Failure{std::string("import session does not exist")};
  return OriginalFile{dir.filename().string(), stmt.column_text(0), dir / kOriginalFileName};
}

// To be called once the upload is completely written: from then on cleanup no longer treats the
// original as a broken upload.
TextResult<void> mark_import_body_received(const fs::path& data_path, ImportOwner owner, std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto dir, import_session_dir(data_path, owner, session_id));
  // An empty file: it is there or not, whatever moment a crash comes at.
  std::ofstream mark(dir / kBodyReceivedFileName, std::ios::binary | std::ios::trunc);
  // Closing comes before the test so that an error while closing is noticed too.
  mark.close();
  if (!mark) return Failure{std::string("the received mark of original.bin cannot be written")};
  return {};
}

// A folder that is already gone counts as success, so the call can be repeated.
TextResult<void> remove_import_session_dir(const fs::path& data_path, ImportOwner owner, std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto dir, import_session_dir(data_path, owner, session_id));
  std::error_code ec;
  // Looks at the entry itself and does not follow a link.
  auto status = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(status)) return {};
  fs::remove_all(dir, ec);
  if (ec) return Failure{ec.message()};
  return {};
}

TextResult<void> remove_import_original_file(const fs::path& data_path, ImportOwner owner,
                                             std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto dir, import_session_dir(data_path, owner, session_id));
  std::error_code ec;
  // remove() returns false with no error code when the file was not there, so that case gets a
  // text of its own. Here, unlike with the folder, a missing file is a failure.
  if (!fs::remove(dir / kOriginalFileName, ec)) {
    return Failure{ec ? ec.message() : std::string("original.bin: No such file or directory")};
  }
  return {};
}

namespace {

// The session's created_at; none when the database or its row cannot be read.
std::optional<std::int64_t> session_created_at(const fs::path& db_path) {
  // Without the CREATE flag a missing database is not brought into being. Write access is asked
  // for because even reading a WAL database can require writing its -shm file.
  auto conn = db::Connection::open(db_path.string(), SQLITE_OPEN_READWRITE);
  if (!conn) return std::nullopt;
  auto created = db::query_int(*conn, "SELECT created_at FROM import_session WHERE singleton = 1");
  if (!created) return std::nullopt;
  return *created;
}

// True when the session folder is to go.
bool session_expired(const fs::path& dir, std::int64_t cutoff) {
  std::error_code ec;
  auto db_path = dir / kSessionDbName;
  // No database means that creation stopped early, so the folder goes whatever its age.
  if (!fs::exists(db_path, ec)) return true;
  // An original without the mark is an upload that did not finish, and age does not count here
  // either, so running this during an upload would remove its folder. Once the original has been
  // deleted, the mark no longer matters.
  if (fs::exists(dir / kOriginalFileName, ec) && !fs::exists(dir / kBodyReceivedFileName, ec)) return true;
  auto created = session_created_at(db_path);
  // A session that cannot be read is removed too. One created exactly at the cutoff stays.
  return !created || *created < cutoff;
}

}  // namespace

// Only a data path that cannot be opened fails the call. Trouble with a single folder is logged
// and skipped, so the others are still cleaned, and the count covers only folders removed
// completely.
TextResult<std::size_t> remove_expired_import_sessions(const fs::path& data_path, std::int64_t now) {
  const std::int64_t cutoff = now - kSessionLifetimeSeconds;
  std::error_code ec;
  fs::directory_iterator top(data_path, ec);
  if (ec) return Failure{ec.message()};
  std::size_t removed = 0;
  for (const auto& entry : top) {
    std::error_code entry_ec;
    // Links are passed over, here and among the sessions below, so that cleanup stays within the
    // data path.
    if (!entry.is_directory(entry_ec) || entry.is_symlink(entry_ec)) continue;
    auto name = entry.path().filename().string();
    if (!name.ends_with("-import-drafts")) continue;
    fs::directory_iterator sessions(entry.path(), entry_ec);
    if (entry_ec) {
      logging::warn(kLogTarget, "import session cleanup failed",
                    {{"folder", entry.path().string()}, {"error", entry_ec.message()}});
      continue;
    }
    for (const auto& session : sessions) {
      std::error_code session_ec;
      if (!session.is_directory(session_ec) || session.is_symlink(session_ec)) continue;
      if (!session_expired(session.path(), cutoff)) continue;
      fs::remove_all(session.path(), session_ec);
      if (session_ec) {
        logging::warn(kLogTarget, "import session cleanup failed",
                      {{"folder", session.path().string()}, {"error", session_ec.message()}});
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace velmora::imports
