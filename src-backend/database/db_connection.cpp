#include "database/db_connection.hpp"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/text.hpp"
#include "database/db_schema.hpp"
#include "database/entry_transaction.hpp"
#include "database/file_whole_check.hpp"
#include "database/natural_collation.hpp"

namespace velmora::db {
namespace {

int natural_collation(void*, int la, const void* a, int lb, const void* b) {
  return compare_natural_nocase(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(la)),
                                std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lb)));
}

}  // namespace

TextResult<void> register_natural_collation(Connection& conn) {
  if (sqlite3_create_collation_v2(conn.raw(), NATURAL_COLLATION_NAME, SQLITE_UTF8, nullptr, natural_collation,
                                  nullptr) != SQLITE_OK) {
    return conn.last_error();
  }
  return {};
}

void keep_wal_at_close(Connection& conn) {
  if (conn) (void)sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void release_idle_memory(Connection& conn) {
  if (conn) sqlite3_db_release_memory(conn.raw());
}

TextResult<void> apply_connection_setup(Connection& conn, const std::string& key_hex) {
  if (sqlite3_busy_timeout(conn.raw(), BUSY_TIMEOUT_MS) != SQLITE_OK) return conn.last_error();
  // Also for a connection not made by Connection::open: a failure about the
  // file is logged by its caller (file_fault; DamagedPageLog while serving).
  quiet_cipher_log();
  std::string preamble = "PRAGMA cipher = 'sqlcipher'; PRAGMA legacy = 4; PRAGMA key = \"x'" + key_hex +
                         "'\"; PRAGMA foreign_keys = ON;";
  auto ran = conn.exec(preamble);
  OPENSSL_cleanse(preamble.data(), preamble.size());
  VELMORA_TRY(ran);
  VELMORA_ASSIGN_OR_RETURN(auto count, query_int(conn, "SELECT count(*) FROM sqlite_master"));
  (void)count;
  return register_natural_collation(conn);
}

TextResult<DatabaseHandle> open_encrypted_database(const std::filesystem::path& dir, ConnectionKind kind,
                                                   std::optional<std::string>* fault) {
  if (fault) fault->reset();
  VELMORA_ASSIGN_OR_RETURN(DbCryptoSource source, read_db_crypto_source(dir));
  auto path = dir / DATABASE_FILE_NAME;
  std::string key = database_key_hex(source);
  int flags = kind == ConnectionKind::writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  flags |= SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const bool wal_beside = wal_left_beside(dir);
  auto opened = Connection::open(path.string(), flags);
  if (!opened) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::move(opened).error();
  }
  Connection conn = std::move(opened).value();
  // Before the setup's first read loads the schema and its statistics.
  note_planner_statistics_loaded(conn);
  auto setup = apply_connection_setup(conn, key);
  OPENSSL_cleanse(key.data(), key.size());
  if (!setup) {
    if (fault) *fault = file_fault(conn, setup.error());
    // A file not found whole: the WAL an earlier process left is not
    // copied into it at the close (one this open made goes as usual).
    if (wal_beside) keep_wal_at_close(conn);
    return std::move(setup).error();
  }
  // A WAL restarted while reads go on (database/wal_checkpoint.hpp) is cut
  // back to 8 MiB by the first commit after the restart (a WAL restarted at
  // its ordinary checkpoints stays below that size).
  if (kind == ConnectionKind::writer) {
    auto wal = conn.exec("PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = " +
                         std::to_string(WAL_SIZE_LIMIT_BYTES) + ";");
    if (!wal) {
      if (fault) *fault = file_fault(conn, wal.error());
      return std::move(wal).error();
    }
  }
  return DatabaseHandle{path, std::move(source), std::move(conn)};
}

TextResult<DatabaseHandle> open_writer_connection(const std::filesystem::path& dir,
                                                  std::optional<std::string>* fault) {
  return open_encrypted_database(dir, ConnectionKind::writer, fault);
}

TextResult<DatabaseHandle> open_reader_connection(const std::filesystem::path& dir) {
  return open_encrypted_database(dir, ConnectionKind::reader);
}

}  // namespace velmora::db

namespace velmora::db {

std::optional<std::filesystem::path> database_folder(Connection& conn) {
  const char* file = conn ? sqlite3_db_filename(conn.raw(), "main") : nullptr;
  if (!file || !*file) return std::nullopt;
  std::filesystem::path path(file);
  if (path.filename() != DATABASE_FILE_NAME) return std::nullopt;
  return path.parent_path();
}

std::filesystem::path database_file_path(const std::filesystem::path& dir) {
  auto named = dir / DATABASE_FILE_NAME;
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (!vfs || !vfs->xFullPathname || vfs->mxPathname <= 0) return named;
  std::string full(static_cast<std::size_t>(vfs->mxPathname) + 1, '\0');
  // SQLite's own resolution, as the pager asks it at each open (its answer
  // says whether a link was followed: either is fine here).
  const int rc = vfs->xFullPathname(vfs, named.c_str(), vfs->mxPathname + 1, full.data());
  if ((rc & 0xff) != SQLITE_OK) return named;
  full.resize(std::char_traits<char>::length(full.c_str()));
  return full.empty() ? named : std::filesystem::path(full);
}

std::filesystem::path database_side_file(const std::filesystem::path& dir, std::string_view suffix) {
  return database_file_path(dir).string() + std::string(suffix);
}

TextResult<Connection> open_keyed_read_only(const std::string& uri, const DbCryptoSource& source) {
  auto opened = Connection::open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
  if (!opened) return std::move(opened).error();
  // A look, never a checkpoint at its close.
  keep_wal_at_close(*opened);
  std::string key = database_key_hex(source);
  std::string preamble = "PRAGMA cipher = 'sqlcipher'; PRAGMA legacy = 4; PRAGMA key = \"x'" + key + "'\";";
  auto keyed = opened->exec(preamble);
  OPENSSL_cleanse(preamble.data(), preamble.size());
  OPENSSL_cleanse(key.data(), key.size());
  if (!keyed) return std::move(keyed).error();
  return std::move(opened).value();
}

namespace {

// A `pos.db` of 0 bytes with no WAL beside it holds nothing.
bool empty_database(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size != 0) return false;
  auto wal = std::filesystem::file_size(file.string() + "-wal", ec);
  return ec || wal == 0;
}

// A WAL shorter than its header and one frame holds no page.
constexpr std::uintmax_t kWalHeaderBytes = 32;
constexpr std::uintmax_t kWalFrameHeaderBytes = 24;
constexpr std::uintmax_t kPageBytes = 4096;

// With a rollback journal beside `file` that SQLite would play back (a
// change cut short, as the switch of a new file to WAL is): whether that
// leaves the file without a page, read from the journal's header (its
// magic, then the page count before the change at byte 16, big-endian).
// None without such a journal.
std::optional<bool> journal_undoes_to_nothing(const std::filesystem::path& file) {
  static constexpr unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::ifstream in(file.string() + "-journal", std::ios::binary);
  unsigned char header[20] = {};
  if (!in || !in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  if (!std::equal(std::begin(kMagic), std::end(kMagic), header)) return std::nullopt;
  return header[16] == 0 && header[17] == 0 && header[18] == 0 && header[19] == 0;
}

// Whether `file` (a folder's `pos.db`, its links followed) opens read-only
// with `source` and holds no schema object of its own; false when it does
// not open or read (busy, damaged, another key), which the start-up names.
// Without a WAL holding frames the file alone is read, as immutable: a
// read-only connection on a WAL file would make a WAL and its index beside
// it; with one, its index is only read (none there: not read). No busy
// wait: the callers may run on the request threads.
bool holds_no_schema_object(const std::filesystem::path& file, const DbCryptoSource& source) {
  if (auto undone = journal_undoes_to_nothing(file)) return *undone;
  std::error_code ec;
  auto wal = std::filesystem::file_size(file.string() + "-wal", ec);
  std::string uri = "file:" + percent_encode(file.string(), "/");
  const bool file_alone = ec || wal < kWalHeaderBytes + kWalFrameHeaderBytes + kPageBytes;
  uri += file_alone ? "?immutable=1" : "?readonly_shm=1";
  auto opened = open_keyed_read_only(uri, source);
  if (!opened) return false;
  // What a set-up made holds its first page; a file shorter reads as none.
  auto pages = query_int(*opened, "PRAGMA page_count");
  if (!pages || *pages < 1) return false;
  auto exists = schema_objects_exist(*opened);
  return exists && !*exists;
}

}  // namespace

FolderHolds data_folder_holds(const std::filesystem::path& dir) {
  std::error_code ec;
  bool key_source = std::filesystem::status(dir / KEY_SOURCE_FILE_NAME, ec).type() !=
                    std::filesystem::file_type::not_found;
  // Where SQLite keeps it, and its WAL and journal beside it.
  const auto file = database_file_path(dir);
  auto database = std::filesystem::status(file, ec).type();
  if (!key_source) {
    // A database that cannot be looked at is left to the open to name.
    bool holds_database = database != std::filesystem::file_type::not_found && !empty_database(file);
    return holds_database ? FolderHolds::database_only : FolderHolds::no_shop;
  }
  if (database == std::filesystem::file_type::not_found) return FolderHolds::key_source_only;
  // Never opened when empty: SQLite would take a WAL beside it for stale and delete it.
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size == 0) return FolderHolds::key_source_only;
  if (database != std::filesystem::file_type::regular) return FolderHolds::shop;
  auto source = read_db_crypto_source(dir);
  if (!source) return FolderHolds::key_source_unreadable;
  // A set-up's transaction never reaches the file: what it left is one page.
  if (ec || size > kPageBytes) return FolderHolds::shop;
  return holds_no_schema_object(file, *source) ? FolderHolds::no_shop : FolderHolds::shop;
}

std::optional<std::string> file_fault(Connection& conn, std::string_view failure) {
  if (!conn) return std::nullopt;
  auto named = [failure](int code) { return failure.find(sqlite3_errstr(code)) != std::string_view::npos; };
  // Read before the cipher's state is asked, which sets it anew.
  int code = sqlite3_extended_errcode(conn.raw()) & 0xff;
  // The first page failing its check (the wrong key, or that page damaged)
  // says "file is not a database".
  if (code == SQLITE_NOTADB || named(SQLITE_NOTADB)) return std::string("not a database, or not with this key source");
  auto cipher = query_int(conn, "PRAGMA cipher_status");
  if (cipher && *cipher == 0) return std::string(PAGE_FAILED_CHECK_TEXT);
  if (code == SQLITE_CORRUPT || named(SQLITE_CORRUPT)) return std::string("the database image is malformed");
  return std::nullopt;
}

namespace {
constexpr const char* kFileFaultClientData = "velmora.file_fault";
}  // namespace

void mark_file_fault(Connection& conn) {
  static char mark;
  if (conn) (void)sqlite3_set_clientdata(conn.raw(), kFileFaultClientData, &mark, nullptr);
}

bool met_file_fault(Connection& conn) {
  return conn && sqlite3_get_clientdata(conn.raw(), kFileFaultClientData) != nullptr;
}

TextResult<Connection> open_reader(const std::filesystem::path& dir) {
  VELMORA_ASSIGN_OR_RETURN(DatabaseHandle handle, open_reader_connection(dir));
  return std::move(handle.connection);
}

}  // namespace velmora::db
