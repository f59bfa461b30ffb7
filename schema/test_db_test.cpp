// Helpers shared by the schema tests (no tests of its own).
#include "schema/test_db.hpp"

#include <gtest/gtest.h>

#include "schema/schema_sql.hpp"

namespace velmora::schema::testing {

Db::Db(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    // sqlite3_open normally sets the handle even on failure, so the message can be read from it.
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
}

Db::~Db() { sqlite3_close(db_); }

std::string Db::exec(const std::string& sql) {
  char* err = nullptr;
  // Stops at the first failing statement; earlier ones in the batch keep their effect.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "unknown error";
    // SQLite allocated the message, so it is copied before being freed.
    sqlite3_free(err);
    return text;
  }
  return {};
}

std::vector<Row> Db::query(const std::string& sql) {
  std::vector<Row> rows;
  sqlite3_stmt* stmt = nullptr;
  // Compiles only the first statement in sql.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // Checked first because the text of a NULL is a null pointer, which std::string cannot take.
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  // An error also ends the loop; rows read before it are still returned.
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return rows;
}

std::string Db::one(const std::string& sql) {
  auto rows = query(sql);
  // No row and a NULL value both give "<null>", while an empty text stays "".
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<null>";
  return *rows[0][0];
}

std::string create_v5(Db& db) {
  // Tables come first because indexes and triggers refer to them.
  for (auto sql : {tables_sql(), indexes_sql(), triggers_sql()}) {
    if (auto err = db.exec(std::string(sql)); !err.empty()) return err;
  }
  return db.exec(
      "INSERT INTO schema_version (id, version, applied_at) VALUES (1, 5, CURRENT_TIMESTAMP)");
}

}  // namespace velmora::schema::testing
