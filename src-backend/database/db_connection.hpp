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

// The common open sequence for `pos.db` in `dir`.
TextResult<DatabaseHandle> open_encrypted_database(const std::filesystem::path& dir, ConnectionKind kind);
TextResult<DatabaseHandle> open_writer_connection(const std::filesystem::path& dir);
TextResult<DatabaseHandle> open_reader_connection(const std::filesystem::path& dir);

// The folder of the database `conn` has open when it is a `pos.db` file.
std::optional<std::filesystem::path> database_folder(Connection& conn);
// A folder that holds a shop's key source but no `pos.db`: a shop whose
// database is missing, neither opened nor made anew.
inline constexpr std::string_view DATABASE_MISSING_TEXT =
    "pos.db is missing: this data folder holds a shop's db-crypto-source.json but not its database";
bool database_missing_beside_key_source(const std::filesystem::path& dir);
// A reader on the `pos.db` in `dir`, as a bare connection.
TextResult<Connection> open_reader(const std::filesystem::path& dir);

// Busy timeout, cipher preamble with the raw key, foreign keys, key check and the collation.
TextResult<void> apply_connection_setup(Connection& conn, const std::string& key_hex);
// Hands back the page cache an idle connection holds (it refills on the next read).
void release_idle_memory(Connection& conn);
// Registers VM_NATURAL_NOCASE on a connection (also used on plain in-memory databases).
TextResult<void> register_natural_collation(Connection& conn);

}  // namespace velmora::db
