#pragma once

// Creating the schema and reading the host terminal rows.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

inline constexpr std::string_view SCHEMA_EXISTS_TEXT = "database schema already exists";
inline constexpr std::string_view HOST_TERMINAL_TEXT = "database must contain exactly one active host terminal";

// The columns of a terminals row the host checks read.
struct TerminalIdentityRow {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::string terminal_name;
  std::optional<std::string> api_key;
  bool is_host = false;
  bool is_active = false;
  std::optional<std::string> device_uuid;
  std::optional<std::string> last_online_at;
};

// True when the database holds a table, view, index or trigger of its own.
TextResult<bool> schema_objects_exist(Connection& conn);
// Creates the whole current schema on a database without schema objects.
TextResult<void> create_schema(Connection& conn);
TextResult<void> insert_schema_version(Connection& conn);

TextResult<std::vector<TerminalIdentityRow>> select_host_terminal_rows(Connection& conn);
// Only the rows that are both host and active, in the same order: what the
// single-host check keeps, without reading every terminal.
TextResult<std::vector<TerminalIdentityRow>> select_active_host_terminal_rows(Connection& conn);
// The single active host row, none, or HOST_TERMINAL_TEXT when two or more.
TextResult<std::optional<TerminalIdentityRow>> check_single_host_terminal(const std::vector<TerminalIdentityRow>& rows);
Result<std::optional<TerminalIdentityRow>> load_host_terminal(Connection& conn);

TextResult<std::int64_t> read_schema_version(Connection& conn);

// One column as pragma table_xinfo reports it.
struct ColumnDescription {
  std::string name;
  std::string type;
  bool notnull = false;
  std::optional<std::string> default_value;
  std::int64_t pk = 0;
  std::int64_t hidden = 0;
  friend bool operator==(const ColumnDescription&, const ColumnDescription&) = default;
};
using SchemaDescription = std::map<std::string, std::vector<ColumnDescription>>;

TextResult<SchemaDescription> describe_schema(Connection& conn);
// Compares the tables and columns with a freshly created current schema.
TextResult<void> verify_schema_against_target(Connection& conn);
std::string render_columns(const std::vector<ColumnDescription>& columns);

}  // namespace velmora::db
