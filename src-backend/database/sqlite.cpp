/*
 * Wraps SQLite's C handles in movable owners and turns its result codes into results that carry a
 * value or an error text. A Statement is prepared on a Connection, bound, stepped until step gives
 * false, and read by column only while the last step gave true. Its handle comes from the
 * connection's statement cache and goes back there when the Statement ends, so the Connection must
 * outlive it. query_int and execute take one statement through that course, while exec passes a
 * batch straight to SQLite.
 */
#include "database/sqlite.hpp"

#include <sqlite3.h>

#include <mutex>

#include "database/statement_cache.hpp"
#include "database/statement_log.hpp"

namespace velmora::db {

int bind_sql_value(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  return std::visit(
      [&](const auto& v) -> int {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return sqlite3_bind_int64(stmt, index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          return sqlite3_bind_double(stmt, index, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so value may be gone before the
          // statement is stepped.
          return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          return sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT);
        }
      },
      value);
}

SqlValue read_sql_value(sqlite3_stmt* stmt, int index) {
  // One look-up of the column; type, bytes and pointer come from its value.
  sqlite3_value* value = sqlite3_column_value(stmt, index);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_value_int64(value)};
    case SQLITE_FLOAT:
      return sqlite3_value_double(value);
    case SQLITE_TEXT: {
      // The text is asked for before its size because the call may convert the value, which
      // changes the size. The explicit length keeps text with zero bytes inside whole.
      auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      if (!text) return std::string();
      return std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    }
    case SQLITE_BLOB: {
      auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      // SQLite gives a null pointer for a blob of length zero.
      if (!data) return Blob();
      return Blob(data, data + sqlite3_value_bytes(value));
    }
    default:
      return std::monostate{};
  }
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The connection held until now is closed first, and the other is left empty so that the taken
    // handle is closed only once.
    if (raw_) sqlite3_close_v2(raw_);
    raw_ = other.raw_;
    changes_ = other.changes_;
    other.raw_ = nullptr;
    other.changes_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (raw_) sqlite3_close_v2(raw_);
}

void quiet_cipher_log() {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    // The level is the library's, whichever connection sets it.
    sqlite3* memory = nullptr;
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      (void)sqlite3_exec(memory, "PRAGMA cipher_log_level = NONE;", nullptr, nullptr, nullptr);
    }
    // Also reached when the open failed, as SQLite usually gives a handle then too; closing null
    // does nothing.
    sqlite3_close(memory);
  });
}

TextResult<Connection> Connection::open(const std::string& path, int flags) {
  quiet_cipher_log();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owning the handle before rc is looked at closes it on the error path too, since a failed open
  // usually still leaves one. The error text is copied out before conn goes.
  Connection conn(raw);
  if (rc == SQLITE_OK) {
    enable_statement_cache(raw);
    attach_statement_log(raw);
  }
  if (rc != SQLITE_OK) {
    return std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  return conn;
}

TextResult<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view need not have.
  std::string text(sql);
  char* message = nullptr;
  ExecLogScope logged(text);
  int rc = sqlite3_exec(raw_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // message is SQLite's memory, so it is copied first and then freed.
    std::string error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return error;
  }
  return {};
}

std::string Connection::last_error() const { return raw_ ? sqlite3_errmsg(raw_) : "connection is closed"; }

bool Connection::autocommit() const { return sqlite3_get_autocommit(raw_) != 0; }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release_statement(raw_);
    conn_ = other.conn_;
    raw_ = other.raw_;
    other.raw_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release_statement(raw_); }

TextResult<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
  Statement st;
  st.conn_ = conn.raw();
  int rc = acquire_statement(conn.raw(), sql, &st.raw_);
  if (rc != SQLITE_OK) return conn.last_error();
  // SQL of blanks or comments alone prepares without error but gives no statement.
  if (!st.raw_) return std::string("statement is empty");
  return st;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(raw_); }

TextResult<void> Statement::bind(int index, const SqlValue& value) {
  if (bind_sql_value(raw_, index, value) != SQLITE_OK) return std::string(sqlite3_errmsg(conn_));
  return {};
}

TextResult<void> Statement::bind_all(const std::vector<SqlValue>& values) {
  // SQLite's count is the highest parameter number, so ?1 used twice needs one value.
  if (static_cast<int>(values.size()) != parameter_count()) return std::string(WRONG_PARAMETER_COUNT);
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto bound = bind(static_cast<int>(i + 1), values[i]);
    if (!bound) return bound;
  }
  return {};
}

TextResult<bool> Statement::step() {
  int rc = sqlite3_step(raw_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::string(sqlite3_errmsg(conn_));
}

int Statement::column_count() const { return sqlite3_column_count(raw_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(raw_, index);
  return name ? name : "";
}

SqlValue Statement::column(int index) const { return read_sql_value(raw_, index); }

std::int64_t Statement::column_int(int index) const { return sqlite3_column_int64(raw_, index); }

std::string Statement::column_text(int index) const {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw_, index));
  int size = sqlite3_column_bytes(raw_, index);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

// Ask this before column_text: a conversion leaves the column's type undefined.
bool Statement::column_is_null(int index) const { return sqlite3_column_type(raw_, index) == SQLITE_NULL; }

TextResult<std::int64_t> query_int(Connection& conn, std::string_view sql, const std::vector<SqlValue>& params) {
  VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, sql));
  VELMORA_TRY(st.bind_all(params));
  VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::string("Query returned no rows");
  // Further rows are not read, and a NULL here comes out as 0.
  return st.column_int(0);
}

TextResult<void> execute(Connection& conn, std::string_view sql, const std::vector<SqlValue>& params) {
  VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, sql));
  VELMORA_TRY(st.bind_all(params));
  while (true) {
    // Stepping on past rows lets a statement that gives some, such as one with RETURNING, run to
    // its end.
    VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return {};
  }
}

}  // namespace velmora::db
