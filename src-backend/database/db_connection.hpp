#pragma once

// Opening the encrypted pos.db as writer or reader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "database/db_key_source.hpp"
#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

inline constexpr std::string_view DATABASE_FILE_NAME = "pos.db";
// How long a statement waits for a lock another connection holds.
inline constexpr int BUSY_TIMEOUT_MS = 5000;
// The writer's `journal_size_limit`: the size a commit that starts the WAL
// afresh cuts its file back to.
inline constexpr std::uint64_t WAL_SIZE_LIMIT_BYTES = 8u << 20;

enum class ConnectionKind { writer, reader };

// An open database: its path, the key source it was opened with and the connection.
struct DatabaseHandle {
  std::filesystem::path path;
  DbCryptoSource source;
  Connection connection;
};

// The common open sequence for `pos.db` in `dir`. With `fault`, a failure
// says there what it found of the file, when it is about the file (file_fault).
TextResult<DatabaseHandle> open_encrypted_database(const std::filesystem::path& dir, ConnectionKind kind,
                                                   std::optional<std::string>* fault = nullptr);
TextResult<DatabaseHandle> open_writer_connection(const std::filesystem::path& dir,
                                                  std::optional<std::string>* fault = nullptr);
TextResult<DatabaseHandle> open_reader_connection(const std::filesystem::path& dir);

// The folder of the database `conn` has open when it is a `pos.db` file.
std::optional<std::filesystem::path> database_folder(Connection& conn);
// The file SQLite opens for the `pos.db` in `dir`: every link on its way
// followed as SQLite's own file layer does (a dangling one included);
// `dir / pos.db` when that cannot be said.
std::filesystem::path database_file_path(const std::filesystem::path& dir);
// What SQLite keeps beside that file under its name and `suffix` (the WAL
// "-wal", its index "-shm", the rollback journal "-journal").
std::filesystem::path database_side_file(const std::filesystem::path& dir, std::string_view suffix);
// What a data folder holds, by its files: nothing of a shop (also what a
// first set-up that failed left: its key source beside a `pos.db` that opens
// with it and holds no schema object of its own); a shop (its key source and
// a `pos.db` that is not empty); a shop's key source without its database
// (`pos.db` gone or of 0 bytes, whatever lies beside it); a shop's `pos.db`
// without its key source; a shop's `pos.db` beside a key source that does not
// read. The last three are neither opened nor made anew. Reading it writes
// nothing: `pos.db` is only opened read-only, and not at all when empty.
enum class FolderHolds : std::uint8_t { no_shop, shop, key_source_only, database_only, key_source_unreadable };
FolderHolds data_folder_holds(const std::filesystem::path& dir);
inline constexpr std::string_view DATABASE_MISSING_TEXT =
    "pos.db is missing or empty: this data folder holds a shop's db-crypto-source.json but not its database; "
    "put back pos.db from the last whole backup, with velmora-pos-folder-id, verifactu/ and keyring/ where the "
    "backup holds them and this folder does not (the till's certificate and stored passwords), or, where this "
    "folder never held a shop, remove db-crypto-source.json";
inline constexpr std::string_view KEY_SOURCE_MISSING_TEXT =
    "db-crypto-source.json is missing: this data folder holds a shop's pos.db but not its key source; "
    "put back db-crypto-source.json from the last whole backup, with velmora-pos-folder-id, verifactu/ and keyring/ "
    "where the backup holds them and this folder does not (the till's certificate and stored passwords)";
inline constexpr std::string_view KEY_SOURCE_UNREADABLE_TEXT =
    "db-crypto-source.json does not read as a key source: this data folder holds a shop's pos.db but its key "
    "source is empty, damaged or not a file; put back db-crypto-source.json from the last whole backup, with "
    "velmora-pos-folder-id, verifactu/ and keyring/ where the backup holds them and this folder does not (the till's "
    "certificate and stored passwords)";
// A file that cannot be read as the shop's database.
inline constexpr std::string_view FILE_DAMAGED_TEXT =
    "pos.db is damaged or does not open with its db-crypto-source.json; put back the last whole backup "
    "(pos.db with its db-crypto-source.json, and velmora-pos-folder-id, verifactu/ and keyring/ where it holds them)";
// What the last failure on `conn` (its text `failure`) found of the file
// itself, when it was about the file: a page failing its check (which
// leaves the cipher in error, SQLite saying "out of memory"), a malformed
// image, not a database (or not with this key). None for a busy file or a
// full disk.
std::optional<std::string> file_fault(Connection& conn, std::string_view failure);
// file_fault's text for a page failing its check.
inline constexpr std::string_view PAGE_FAILED_CHECK_TEXT = "a page failed its check";
// A connection that met a page failing its check reads nothing more (its
// cipher stays in error): marked, it is closed rather than pooled.
void mark_file_fault(Connection& conn);
bool met_file_fault(Connection& conn);
// The close of `conn` leaves the WAL and its index as they are (no
// checkpoint into the file, neither removed).
void keep_wal_at_close(Connection& conn);
// A read-only connection to `uri` (a `file:` URI of a `pos.db`) keyed with
// `source`: no busy wait, no setup beyond the key, no checkpoint at its close.
TextResult<Connection> open_keyed_read_only(const std::string& uri, const DbCryptoSource& source);
// A reader on the `pos.db` in `dir`, as a bare connection.
TextResult<Connection> open_reader(const std::filesystem::path& dir);

// Busy timeout, cipher preamble with the raw key, foreign keys, key check and the collation.
TextResult<void> apply_connection_setup(Connection& conn, const std::string& key_hex);
// Hands back the page cache an idle connection holds (it refills on the next read).
void release_idle_memory(Connection& conn);
// Registers VM_NATURAL_NOCASE on a connection (also used on plain in-memory databases).
TextResult<void> register_natural_collation(Connection& conn);

}  // namespace velmora::db
