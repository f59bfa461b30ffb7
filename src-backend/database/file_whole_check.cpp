#include "database/file_whole_check.hpp"

#include <sqlite3.h>

#include "base/text.hpp"
#include "database/db_connection.hpp"

namespace velmora::db {
namespace {

bool lies_there(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The check on a read-only connection to `uri`.
TextResult<void> check_on(const std::string& uri, const DbCryptoSource& source, std::optional<std::string>* fault) {
  auto opened = open_keyed_read_only(uri, source);
  if (!opened) return std::move(opened).error();
  Connection conn = std::move(opened).value();
  if (sqlite3_busy_timeout(conn.raw(), BUSY_TIMEOUT_MS) != SQLITE_OK) return conn.last_error();
  // Every b-tree page and the free list's trunks: whatever a start may read.
  std::string failure;
  bool found = false;  // the check ran and found the file not whole
  auto check = Statement::prepare(conn, "PRAGMA quick_check(1)");
  if (!check) {
    failure = check.error();
  } else if (auto row = check->step(); !row) {
    failure = row.error();
  } else if (!*row) {
    failure = "quick_check: no answer";
  } else if (std::string first = check->column_text(0); first != "ok") {
    failure = "quick_check: " + first;
    found = true;
  } else {
    return {};
  }
  if (fault) {
    *fault = file_fault(conn, failure);
    // A page failing its check may come back as the check's own finding,
    // the statement done: still the file's.
    if (!*fault && found) *fault = std::string("the database image is malformed");
  }
  return failure;
}

}  // namespace

bool wal_left_beside(const std::filesystem::path& dir) {
  return lies_there(database_side_file(dir, "-wal")) || lies_there(database_side_file(dir, "-shm"));
}

TextResult<void> check_file_whole(const std::filesystem::path& dir, std::optional<std::string>* fault) {
  if (fault) fault->reset();
  auto source = read_db_crypto_source(dir);
  if (!source) return std::move(source).error();
  // Read-only: with the WAL's index beside the file, that index only read
  // (one of the connection's own built from the WAL when no process holds
  // it, as after a kill); without one, an index made for this check alone
  // and removed after it. Neither closes with a checkpoint.
  const auto shm = database_side_file(dir, "-shm");
  const bool made_shm = !lies_there(shm);
  std::string uri = "file:" + percent_encode(database_file_path(dir).string(), "/") + "?mode=ro";
  if (!made_shm) uri += "&readonly_shm=1";
  auto checked = check_on(uri, source.value(), fault);
  if (made_shm) {
    std::error_code ec;
    std::filesystem::remove(shm, ec);
  }
  return checked;
}

}  // namespace velmora::db
