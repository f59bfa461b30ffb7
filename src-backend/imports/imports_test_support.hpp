/*
 * Builds import sessions on disk for tests. UploadDir owns a temporary folder and a fixed session;
 * create puts a file's bytes there, and stage goes on to read them into raw rows. Failed set-up is
 * reported through non-fatal gtest expectations, so the test function keeps running after one.
 */
#pragma once

// Test support of the imports: a user data folder, a signed-in session, and
// uploads staged from bytes or from workbooks made at test time.

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "database/db_test_support.hpp"
#include "imports/raw_rows.hpp"
#include "imports/staging_store.hpp"

namespace velmora::imports::testing {

inline AuthenticatedSession test_session(std::string token = "token-1") {
  AuthenticatedSession s;
  s.context = db::TerminalContext{"B12345678", "laundry", "Centro", "T1"};
  s.session_token = std::move(token);
  s.worker_id = 1;
  return s;
}

// A fixed time for created sessions, so that tests don't depend on the clock.
inline constexpr std::int64_t kTestNow = 1'760'000'000;

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Runs tests/data/make_import_workbooks.py; false when it failed.
inline bool make_workbook(std::string_view kind, const fs::path& out) {
  // Single quotes keep a path with spaces one shell argument; `kind` goes in unquoted and has to
  // be a plain word.
  std::string command = python() + " '" + VELMORA_SOURCE_DIR + "/tests/data/make_import_workbooks.py' " +
                        std::string(kind) + " '" + out.string() + "'";
  return std::system(command.c_str()) == 0;
}

struct UploadDir {
  db::testing::TempDir dir;
  AuthenticatedSession session = test_session();

  // A new session named `file_name` whose original.bin holds `bytes`.
  StagedSession create(std::string_view file_name, std::string_view bytes,
                       ImportOwner owner = ImportOwner::Items) {
    auto staged = create_import_session(dir.path, owner, file_name, session, kTestNow);
    EXPECT_TRUE(staged) << (staged ? "" : staged.error());
    // Without a session there is no path to write to; the caller gets an empty StagedSession, and
    // the expectation above has already failed the test.
    if (!staged) return {};
    write_bytes(staged->original_path, bytes);
    // Comes after the write, so that the session is not marked as received before its bytes are in
    // original_path.
    auto received = mark_import_body_received(dir.path, owner, staged->import_session_id);
    EXPECT_TRUE(received) << (received ? "" : received.error());
    return *staged;
  }

  TextResult<ImportRawPreviewPayload> stage(std::string_view file_name, std::string_view bytes,
                                            ImportOwner owner = ImportOwner::Items) {
    auto staged = create(file_name, bytes, owner);
    // Kept apart from the result, because a failed staging returns no preview to take the id from.
    last_id = staged.import_session_id;
    return stage_import_raw_rows(dir.path, owner, staged.import_session_id);
  }

  std::string last_id;
};

}  // namespace velmora::imports::testing
