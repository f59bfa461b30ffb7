/*
 * Builds a database at the newest schema, fills it with rows, then runs down scripts until it
 * reaches the wanted version. Each step returns an error text, and the first one that is not empty
 * ends the build. The file variant opens a connection, passes it through the same build and closes
 * it again.
 */
#include "schema/testdata/schema_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "schema/schema_sql.hpp"

namespace velmora::schema::fixture {
namespace {

std::string exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string text = err ? err : "unknown error";
  sqlite3_free(err);
  return text;
}

std::string read_file(const std::string& name, std::string& out) {
  std::ifstream in(std::string(VELMORA_SCHEMA_TESTDATA_DIR) + "/" + name, std::ios::binary);
  if (!in) return "cannot read " + name;
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return {};
}

std::string run_file(sqlite3* db, const std::string& name) {
  std::string sql;
  if (auto err = read_file(name, sql); !err.empty()) return err;
  if (auto err = exec(db, sql); !err.empty()) return name + ": " + err;
  return {};
}

}  // namespace

std::string build_database(sqlite3* db, int version) {
  if (version < 1 || version > TARGET_SCHEMA_VERSION) return "no fixture for version " + std::to_string(version);
  const std::string steps[] = {
      "PRAGMA foreign_keys = ON",
      std::string(tables_sql()),
      std::string(indexes_sql()),
      std::string(triggers_sql()),
      "INSERT INTO schema_version (id, version, applied_at) VALUES (1, 5, CURRENT_TIMESTAMP)",
  };
  for (const std::string& sql : steps) {
    if (auto err = exec(db, sql); !err.empty()) return err;
  }
  if (auto err = run_file(db, "rows_v5.sql"); !err.empty()) return err;
  if (auto err = exec(db, "PRAGMA foreign_keys = OFF; BEGIN"); !err.empty()) return err;
  // Version 3 runs down_v5_v4.sql, then down_v4_v3.sql; version 5 runs none.
  for (int v = TARGET_SCHEMA_VERSION; v > version; --v) {
    std::string name = "down_v" + std::to_string(v) + "_v" + std::to_string(v - 1) + ".sql";
    if (auto err = run_file(db, name); !err.empty()) {
      exec(db, "ROLLBACK; PRAGMA foreign_keys = ON");
      return err;
    }
  }
  // A counter at 7 becomes 57, so the next id is 58.
  if (auto err = exec(db, "UPDATE sqlite_sequence SET seq = seq + 50; COMMIT"); !err.empty()) {
    exec(db, "ROLLBACK; PRAGMA foreign_keys = ON");
    return err;
  }
  return exec(db, "PRAGMA foreign_keys = ON");
}

std::string build_database_file(const std::string& path, int version) {
  std::error_code ec;
  // With ec given, a failed removal does not throw.
  std::filesystem::remove(path, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::string err = db ? sqlite3_errmsg(db) : "out of memory";
    // A failed open may still leave a handle to close; closing null does nothing.
    sqlite3_close(db);
    return err;
  }
  std::string err = build_database(db, version);
  sqlite3_close(db);
  return err;
}

}  // namespace velmora::schema::fixture
