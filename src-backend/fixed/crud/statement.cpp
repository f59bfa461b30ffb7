/*
 * Runs SQL on SQLite in three steps: compile and bind, step, and copy the current row into values
 * of its own; query_all chains them until no row is left. A Statement owns its handle and
 * finalizes it, so an early return needs no cleanup. SQLite failures travel back as an AppError in
 * the Result.
 */
#include "fixed/crud/statement.hpp"

#include <fmt/format.h>

namespace velmora::crud {

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    // Nulling the source keeps the two destructors from finalizing the same handle twice.
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The library's message passes through unchanged: the entry frame maps known
// UNIQUE violations by their exact text.
AppError db_failure(sqlite3* db, std::string_view /*what*/) {
  return db_unavailable(db ? sqlite3_errmsg(db) : "no connection");
}

namespace {

int bind_one(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  switch (value.index()) {
    case 0:
      return sqlite3_bind_null(stmt, index);
    case 1:
      return sqlite3_bind_int64(stmt, index, std::get<1>(value));
    case 2:
      return sqlite3_bind_double(stmt, index, std::get<2>(value));
    case 3: {
      const auto& text = std::get<3>(value);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement may outlive the parameter
      // list.
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      const auto& blob = std::get<4>(value);
      return sqlite3_bind_blob64(stmt, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
    }
  }
}

}  // namespace

Result<Statement> prepare_bound(sqlite3* db, std::string_view sql, const Params& params) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &raw, nullptr);
  // Takes ownership before the checks, so each error return below also frees the handle.
  Statement stmt(raw);
  if (rc != SQLITE_OK) return db_failure(db, "prepare");
  // SQLite reports success with a null handle when the text is empty or holds only comments.
  if (raw == nullptr) return db_unavailable("prepare: empty statement");
  // SQLite gives the highest parameter index here, so a lone ?3 needs three values.
  int expected = sqlite3_bind_parameter_count(raw);
  if (expected != static_cast<int>(params.size())) {
    return db_unavailable(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                      params.size(), expected));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] goes to index 1.
    if (bind_one(raw, static_cast<int>(i + 1), params[i]) != SQLITE_OK) return db_failure(db, "bind");
  }
  return stmt;
}

Result<bool> step_statement(sqlite3* db, Statement& stmt) {
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_failure(db, "step");
}

SqlRow read_current_row(Statement& stmt) {
  sqlite3_stmt* s = stmt.get();
  int n = sqlite3_column_count(s);
  SqlRow row;
  row.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(s, i)) {
      case SQLITE_INTEGER:
        row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s, i)));
        break;
      case SQLITE_FLOAT:
        row.emplace_back(sqlite3_column_double(s, i));
        break;
      case SQLITE_TEXT: {
        // The text is fetched before its byte count, so the count refers to the UTF-8 form;
        // passing it explicitly keeps embedded zero bytes.
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
        break;
      }
      case SQLITE_BLOB: {
        auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
        // An empty blob comes back as a null pointer with length 0, which gives an empty range.
        row.emplace_back(Blob(data, data + sqlite3_column_bytes(s, i)));
        break;
      }
      default:
        row.emplace_back(std::monostate{});
    }
  }
  return row;
}

Result<std::vector<SqlRow>> query_all(sqlite3* db, std::string_view sql, const Params& params) {
  VELMORA_ASSIGN_OR_RETURN(auto stmt, prepare_bound(db, sql, params));
  std::vector<SqlRow> rows;
  for (;;) {
    VELMORA_ASSIGN_OR_RETURN(bool has_row, step_statement(db, stmt));
    if (!has_row) break;
    rows.push_back(read_current_row(stmt));
  }
  return rows;
}

// Autocommit is off exactly while a BEGIN or an outer SAVEPOINT is open.
bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

}  // namespace velmora::crud
