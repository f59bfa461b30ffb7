#pragma once

// The staging store of an import session: its folder and session.sqlite, the
// ids, the staging transaction, the owner and state checks, removal and the
// start-up clean-up. Failures are plain texts; callers choose the error code
// (`StagingAnswers`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"
#include "database/sqlite.hpp"
#include "imports/import_owner.hpp"
#include "imports/staging_schema.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::imports {

namespace fs = std::filesystem;

StagingTables owner_tables(ImportOwner owner);

inline constexpr std::string_view kSessionDbName = "session.sqlite";
inline constexpr std::string_view kOriginalFileName = "original.bin";
// Made once original.bin holds the whole body; a start removes a session
// whose original.bin is there without it (its upload was cut off).
inline constexpr std::string_view kBodyReceivedFileName = "received";
inline constexpr std::int64_t kStagingSchemaVersion = 2;
inline constexpr std::int64_t kSessionLifetimeSeconds = 86400;

// The creating worker session: terminal scope, token, worker and role.
using AuthenticatedSession = SignedInSession;

// What the owner check compares: the terminal scope and the token's digest
// (all a job keeps of the session that started it).
struct SessionOwner {
  db::TerminalContext terminal;
  std::string token_digest;  // lower-case hexadecimal SHA-256
};
SessionOwner session_owner(const AuthenticatedSession& session);

TextResult<std::string> parse_import_session_id(std::string_view text);
TextResult<std::string> parse_import_job_id(std::string_view text);
TextResult<std::string> parse_import_row_id(std::string_view text);

TextResult<fs::path> import_session_dir(const fs::path& data_path, ImportOwner owner, std::string_view session_id);
TextResult<fs::path> import_session_db_path(const fs::path& data_path, ImportOwner owner,
                                            std::string_view session_id);

struct StagedSession {
  std::string import_session_id;
  std::string file_name;
  fs::path original_path;
};

// Folder, an empty original.bin, then session.sqlite with its schema and its
// import_session row; the folder stays on a failure (the caller removes it).
// `now` in seconds since 1970.
TextResult<StagedSession> create_import_session(const fs::path& data_path, ImportOwner owner,
                                                std::string_view file_name, const AuthenticatedSession& session,
                                                std::int64_t now);

// An open connection to an existing staging database (busy timeout 5 s, foreign keys on).
TextResult<db::Connection> open_import_session_db(const fs::path& data_path, ImportOwner owner,
                                                  std::string_view session_id);

using StagingBody = std::function<TextResult<void>(crud::CrudContext&)>;

// Opens, begins (IMMEDIATE when `write`, else DEFERRED), checks the owner,
// runs the body, commits; rolls back on any failure.
TextResult<void> with_import_session_transaction(const fs::path& data_path, ImportOwner owner,
                                                 std::string_view session_id, const SessionOwner& session,
                                                 bool write, const StagingBody& body);
inline TextResult<void> with_import_session_transaction(const fs::path& data_path, ImportOwner owner,
                                                        std::string_view session_id,
                                                        const AuthenticatedSession& session, bool write,
                                                        const StagingBody& body) {
  return with_import_session_transaction(data_path, owner, session_id, session_owner(session), write, body);
}

// How an owner's import actions answer the staging store: a public text as
// the owner's refusal, any other as a database failure with the text as
// detail; the staging transaction around an action's body (the recovery of
// the caller's interrupted job is `recover_caller_import_job`, import_jobs.hpp).
struct StagingAnswers {
  ImportOwner owner;
  bool (*is_public)(std::string_view text);
  AppError (*refusal)(std::string text);

  AppError error(std::string text) const {
    if (is_public(text)) return refusal(std::move(text));
    return db_unavailable(std::move(text));
  }

  template <class T>
  Result<T> checked(TextResult<T> r) const {
    if (!r) return error(std::move(r).error());
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }

  // The body inside the session's staging transaction; failures of the
  // transaction itself become `plumbing` (`error` when none), the body's stay
  // as they are.
  template <class Body>
  Result<void> in_session(const fs::path& data_path, std::string_view session_id, const AuthenticatedSession& caller,
                          bool write, AppError (*plumbing)(std::string), Body body) const {
    std::optional<AppError> body_error;
    auto done = with_import_session_transaction(data_path, owner, session_id, caller, write,
                                                [&](crud::CrudContext& staging) -> TextResult<void> {
                                                  Result<void> r = body(staging);
                                                  if (!r) {
                                                    body_error = std::move(r).error();
                                                    return Failure{std::string("staging body failed")};
                                                  }
                                                  return {};
                                                });
    if (done) return {};
    if (body_error) return std::move(*body_error);
    if (plumbing) return plumbing(std::move(done).error());
    return error(std::move(done).error());
  }
  template <class Body>
  Result<void> in_session(const fs::path& data_path, std::string_view session_id, const AuthenticatedSession& caller,
                          bool write, Body body) const {
    return in_session(data_path, session_id, caller, write, nullptr, std::move(body));
  }
};

// A table-access context over the staging connection (empty scope).
TextResult<crud::CrudContext> open_staging_context(db::Connection& conn, StagingTables set);

TextResult<void> require_import_session_owner(crud::CrudContext& staging, ImportOwner owner,
                                              const SessionOwner& session);
TextResult<void> require_import_session_ready(crud::CrudContext& staging);
TextResult<void> require_import_session_ready_or_completed(crud::CrudContext& staging);

// Runs `sql` statements of a transaction's end; when still inside one after
// the commit, rolls back. The commit failure's text.
TextResult<void> commit_or_roll_back(db::Connection& conn);
void roll_back_if_open(db::Connection& conn);

struct OriginalFile {
  std::string import_session_id;
  std::string file_name;
  fs::path path;
};
TextResult<OriginalFile> read_import_original_file(const fs::path& data_path, ImportOwner owner,
                                                   std::string_view session_id);

// kBodyReceivedFileName in the session's folder, once original.bin is whole.
TextResult<void> mark_import_body_received(const fs::path& data_path, ImportOwner owner, std::string_view session_id);

// A folder already gone is no failure.
TextResult<void> remove_import_session_dir(const fs::path& data_path, ImportOwner owner, std::string_view session_id);
TextResult<void> remove_import_original_file(const fs::path& data_path, ImportOwner owner,
                                             std::string_view session_id);

// Removes sessions created more than a day before `now`, sessions whose
// body was never received whole, and folders without a readable session; a
// session that cannot be removed is logged and the walk goes on. Fails only
// when the data path cannot be listed.
TextResult<std::size_t> remove_expired_import_sessions(const fs::path& data_path, std::int64_t now);

}  // namespace velmora::imports
