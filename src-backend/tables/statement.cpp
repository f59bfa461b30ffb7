/*
 * Runs SQL on a connection: a statement is obtained, its parameter count checked, its values
 * bound, then it is stepped row by row. Statement owns the handle throughout, so leaving early on
 * an error still releases it. A row must be read before the next step replaces it.
 */
#include "tables/statement.hpp"

#include "tables/column_value.hpp"

#include <fmt/format.h>

#include "database/sqlite.hpp"
#include "database/statement_cache.hpp"

namespace velmora::crud {

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, self-assignment would release the handle and leave the object empty.
  if (this != &other) {
    db::release_statement(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

// Back to the connection's cache (reset, bindings cleared) or finalized.
Statement::~Statement() { db::release_statement(stmt_); }

// The library's message passes through unchanged: the entry frame maps known
// UNIQUE violations by their exact text.
AppError db_failure(sqlite3* db, std::string_view /*what*/) {
  return db_unavailable(db ? sqlite3_errmsg(db) : "no connection");
}

Result<Statement> prepare_statement(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = db::acquire_statement(db, sql, &raw);
  // Owned before the checks, so the error returns below release it too. The error text is read
  // before that, as the return value is built before stmt is destroyed.
  Statement stmt(raw);
  if (rc != SQLITE_OK) return db_failure(db, "prepare");
  if (raw == nullptr) return db_unavailable("prepare: empty statement");
  return stmt;
}

Result<void> check_parameter_count(const Statement& stmt, std::size_t given) {
  // SQLite reports the highest parameter number, so text with only ?1 and ?3 needs three values.
  int expected = sqlite3_bind_parameter_count(stmt.get());
  if (expected != static_cast<int>(given)) {
    return db_unavailable(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, expected));
  }
  return {};
}

Result<Statement> prepare_bound(sqlite3* db, std::string_view sql, const Params& params) {
  VELMORA_ASSIGN_OR_RETURN(Statement stmt, prepare_statement(db, sql));
  sqlite3_stmt* raw = stmt.get();
  VELMORA_TRY(check_parameter_count(stmt, params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (db::bind_sql_value(raw, static_cast<int>(i + 1), params[i]) != SQLITE_OK) return db_failure(db, "bind");
  }
  return stmt;
}

Result<bool> step_statement(sqlite3* db, Statement& stmt) {
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_failure(db, "step");
}

SqlRow read_current_row(Statement& stmt) { return StatementRow(stmt.get()).values(); }

void read_current_row_into(Statement& stmt, SqlRow& row) {
  sqlite3_stmt* raw = stmt.get();
  int n = sqlite3_column_count(raw);
  row.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& cell = row[static_cast<std::size_t>(i)];
    auto* kept = std::get_if<std::string>(&cell);
    // A cell that already holds text keeps its buffer when the new value is text too; otherwise
    // the whole cell is replaced.
    if (kept && sqlite3_column_type(raw, i) == SQLITE_TEXT) {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
      if (text) {
        // The byte count is asked for after the text, so it measures the UTF-8 form, and passing
        // it keeps embedded zero bytes.
        kept->assign(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
      } else {
        kept->clear();
      }
      continue;
    }
    cell = db::read_sql_value(raw, i);
  }
}

Result<std::vector<SqlRow>> query_all(sqlite3* db, std::string_view sql, const Params& params) {
  VELMORA_ASSIGN_OR_RETURN(auto stmt, prepare_bound(db, sql, params));
  std::vector<SqlRow> rows;
  for (;;) {
    // A failed step returns the error and drops the rows gathered so far.
    VELMORA_ASSIGN_OR_RETURN(bool has_row, step_statement(db, stmt));
    if (!has_row) break;
    rows.push_back(read_current_row(stmt));
  }
  return rows;
}

bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

}  // namespace velmora::crud
