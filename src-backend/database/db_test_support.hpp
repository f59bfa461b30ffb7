#pragma once

// Helpers shared by the database runtime tests.

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/sqlite.hpp"

namespace velmora::db::testing {

// Counts every statement `db` starts into `*count` (SQLite's statement trace).
inline void count_statements(sqlite3* db, int* count) {
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* counted, void*, void*) {
        ++*static_cast<int*>(counted);
        return 0;
      },
      count);
}

// Column 0 of the first row as text: "<none>" without a row, "<null>" for NULL.
inline std::string first_text(Connection& conn, const std::string& sql) {
  auto st = Statement::prepare(conn, sql);
  if (!st) throw std::runtime_error(st.error());
  auto has = st->step();
  if (!has || !*has) return "<none>";
  return st->column_is_null(0) ? "<null>" : st->column_text(0);
}

// A fresh temporary folder, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("velmora-db-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A plain in-memory connection; throws when it cannot be opened.
inline Connection open_memory_connection() {
  auto c = Connection::open(":memory:", 6);
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

// The shop schema in memory with the natural collation and foreign keys on.
inline Connection open_memory_shop() {
  Connection conn = open_memory_connection();
  for (auto r : {register_natural_collation(conn), create_schema(conn), conn.exec("PRAGMA foreign_keys = ON;")}) {
    if (!r) throw std::runtime_error(r.error());
  }
  return conn;
}

// Writes a key source and creates `pos.db` with one small table.
inline void make_database(const std::filesystem::path& dir, const std::string& tax_id = "B12345678") {
  (void)write_db_crypto_source(dir, DbCryptoSource{tax_id, "0123456789abcdef0123456789abcdef"});
  auto handle = open_writer_connection(dir);
  if (!handle) throw std::runtime_error(handle.error());
  auto made = handle->connection.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);");
  if (!made) throw std::runtime_error(made.error());
}

}  // namespace velmora::db::testing

#include <fstream>
#include <sstream>

#include "database/db_schema.hpp"

namespace velmora::db::testing {

inline std::string read_schema_testdata(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/schema/testdata/" + name);
  if (!in) throw std::runtime_error("missing test data " + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An encrypted `pos.db` at `version` (1..5) holding the schema fixture rows.
inline void make_versioned_database(const std::filesystem::path& dir, int version) {
  (void)write_db_crypto_source(dir, DbCryptoSource{"B11111111", "0123456789abcdef0123456789abcdef"});
  auto handle = open_writer_connection(dir);
  if (!handle) throw std::runtime_error(handle.error());
  Connection& conn = handle->connection;
  auto check = [](TextResult<void> r, const std::string& what) {
    if (!r) throw std::runtime_error(what + ": " + r.error());
  };
  check(create_schema(conn), "create");
  check(conn.exec(read_schema_testdata("rows_v5.sql")), "rows");
  check(conn.exec("PRAGMA foreign_keys = OFF; BEGIN;"), "begin");
  for (int v = 5; v > version; --v) {
    std::string name = "down_v" + std::to_string(v) + "_v" + std::to_string(v - 1) + ".sql";
    check(conn.exec(read_schema_testdata(name)), name);
  }
  check(conn.exec("COMMIT; PRAGMA foreign_keys = ON;"), "commit");
}

// The shop schema in memory, with the natural collation and enforced
// references; statements run as given.
struct MemoryShopDatabase {
  Connection conn;

  static Connection open_memory() {
    auto c = Connection::open(":memory:", 6);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
  static void run(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }

  MemoryShopDatabase() : conn(open_memory()) {
    run(register_natural_collation(conn));
    run(create_schema(conn));
    exec("PRAGMA foreign_keys = ON;");
  }

  void exec(const std::string& sql) { run(conn.exec(sql)); }

  // The first column of the first row as text: "<none>" without a row, "<null>" for NULL.
  std::string one(const std::string& sql) {
    auto st = Statement::prepare(conn, sql);
    if (!st) throw std::runtime_error(st.error());
    auto has = st->step();
    if (!has || !*has) return "<none>";
    return st->column_is_null(0) ? "<null>" : st->column_text(0);
  }
};

}  // namespace velmora::db::testing
