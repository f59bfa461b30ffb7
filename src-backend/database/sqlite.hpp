#pragma once

// SQLite connections, statements and values.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::db {

using Blob = std::vector<std::uint8_t>;

// One SQLite value as bound or read: NULL, INTEGER, REAL, TEXT or BLOB
// (the same type as the table-access engine's crud::SqlValue).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// Binds one value to parameter `index` (from 1); SQLite's result code.
int bind_sql_value(sqlite3_stmt* stmt, int index, const SqlValue& value);
// The value of column `index` of the current row, by its storage class.
SqlValue read_sql_value(sqlite3_stmt* stmt, int index);

struct ChangeCollector;

// Turns SQLCipher's own lines on standard error off for the process (one
// for each page failing its check, from any connection's read): a failure
// about the file is told by its caller. Done once, before the first open.
void quiet_cipher_log();

// An open SQLite connection; closing happens when it is dropped.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* raw) : raw_(raw) {}
  Connection(Connection&& other) noexcept : raw_(other.raw_), changes_(other.changes_) {
    other.raw_ = nullptr;
    other.changes_ = nullptr;
  }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` with SQLite open flags and a statement cache (the cipher's
  // log off first); the error is SQLite's text.
  static TextResult<Connection> open(const std::string& path, int flags);

  sqlite3* raw() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

  // Runs a batch of statements.
  TextResult<void> exec(std::string_view sql);
  // SQLite's message for the last failure on this connection.
  std::string last_error() const;
  // True when no transaction is open.
  bool autocommit() const;

  // The collector of the change hooks while they are on (change_hooks.hpp).
  ChangeCollector* change_collector() const { return changes_; }
  void set_change_collector(ChangeCollector* changes) { changes_ = changes; }

 private:
  sqlite3* raw_ = nullptr;
  ChangeCollector* changes_ = nullptr;
};

// A prepared statement with numbered parameters (1-based), taken from and
// handed back to the connection's statement cache.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept : conn_(other.conn_), raw_(other.raw_) { other.raw_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  static TextResult<Statement> prepare(Connection& conn, std::string_view sql);

  int parameter_count() const;
  TextResult<void> bind(int index, const SqlValue& value);
  // Binds every value in order; the count must match the statement's.
  TextResult<void> bind_all(const std::vector<SqlValue>& values);
  // True when a row is available, false when done.
  TextResult<bool> step();
  int column_count() const;
  std::string column_name(int index) const;
  SqlValue column(int index) const;
  std::int64_t column_int(int index) const;
  std::string column_text(int index) const;
  bool column_is_null(int index) const;

 private:
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* raw_ = nullptr;
};

// Runs a query with bound values and gives its first column of its first row.
TextResult<std::int64_t> query_int(Connection& conn, std::string_view sql,
                                   const std::vector<SqlValue>& params = {});
// Runs a statement with bound values to its end, discarding rows.
TextResult<void> execute(Connection& conn, std::string_view sql, const std::vector<SqlValue>& params = {});

// Wrong number of values for a statement's parameters.
inline constexpr std::string_view WRONG_PARAMETER_COUNT = "wrong number of parameters";

}  // namespace velmora::db
