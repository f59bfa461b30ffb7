// Small SQLite helpers for the schema tests.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::schema::testing {

using Row = std::vector<std::optional<std::string>>;

class Db {
 public:
  explicit Db(const std::string& path = ":memory:");
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs a batch; returns the error text or "" on success.
  std::string exec(const std::string& sql);
  // Runs one query; values as text (NULL as nullopt). Fails the test on error.
  std::vector<Row> query(const std::string& sql);
  std::string one(const std::string& sql);
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The v5 schema as created on an empty database, with the version row.
std::string create_v5(Db& db);

}  // namespace velmora::schema::testing
