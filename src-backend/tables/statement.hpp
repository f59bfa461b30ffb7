#pragma once

// Prepared statements of the engine.

#include <string_view>

#include <sqlite3.h>

#include "tables/sql_value.hpp"
#include "base/error.hpp"

namespace velmora::crud {

// A prepared statement held for one use; dropping it hands it back to the
// connection's statement cache.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// DB_RUNTIME_UNAVAILABLE with the connection's error text as detail.
AppError db_failure(sqlite3* db, std::string_view what);

// Takes the text's cached statement or prepares it (persistent), and
// binds every parameter in order; a parameter count that differs from the
// statement's is a driver failure.
Result<Statement> prepare_bound(sqlite3* db, std::string_view sql, const Params& params);

// The text's cached statement or a new one, nothing bound yet.
Result<Statement> prepare_statement(sqlite3* db, std::string_view sql);

// A driver failure unless the statement takes exactly `given` parameters.
Result<void> check_parameter_count(const Statement& stmt, std::size_t given);

// Steps once: true with a row, false when done.
Result<bool> step_statement(sqlite3* db, Statement& stmt);

// Reads every column of the current row by the class of the stored value.
SqlRow read_current_row(Statement& stmt);
// The current row into `row`, reusing its cells' text buffers.
void read_current_row_into(Statement& stmt, SqlRow& row);

// Runs the statement and collects every row.
Result<std::vector<SqlRow>> query_all(sqlite3* db, std::string_view sql, const Params& params);

// True when the connection is inside an open transaction.
bool in_transaction(sqlite3* db);

}  // namespace velmora::crud
