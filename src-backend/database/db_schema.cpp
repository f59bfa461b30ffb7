/*
 * Creates the database's schema, compares a live database with it and finds the active host
 * terminal. The comparison has no column list of its own: it runs create_schema on a second,
 * in-memory database, describes both and reports the first difference. The host lookup goes from a
 * filtered select through the single-host check to load_host_terminal, which turns text errors
 * into application errors. The functions share no changing state beyond the connection they are
 * given.
 */
#include "database/db_schema.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <tuple>

#include "database/db_connection.hpp"
#include "schema/schema_sql.hpp"

namespace velmora::db {
namespace {

std::optional<std::string> optional_text(const Statement& st, int i) {
  // SQL NULL stays apart from empty text, so a column without a default never compares equal to
  // one that has a default.
  if (st.column_is_null(i)) return std::nullopt;
  return st.column_text(i);
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; other characters pass unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

// Writes the row with id 1, the one read_schema_version looks up.
TextResult<void> insert_schema_version(Connection& conn) {
  return execute(conn, "INSERT INTO schema_version (id, version, applied_at) VALUES (1, ?1, CURRENT_TIMESTAMP)",
                 {std::int64_t{schema::TARGET_SCHEMA_VERSION}});
}

TextResult<bool> schema_objects_exist(Connection& conn) {
  // Names starting with sqlite_ belong to SQLite itself, such as sqlite_sequence, and do not make
  // a database count as filled.
  VELMORA_ASSIGN_OR_RETURN(auto objects,
                           query_int(conn, "SELECT count(*) FROM sqlite_master "
                                           "WHERE type IN ('table', 'view', 'index', 'trigger') "
                                           "AND name NOT LIKE 'sqlite_%'"));
  return objects > 0;
}

TextResult<void> create_schema(Connection& conn) {
  VELMORA_ASSIGN_OR_RETURN(bool exists, schema_objects_exist(conn));
  if (exists) return std::string(SCHEMA_EXISTS_TEXT);
  // Tables come first because indexes and triggers refer to them. The version row comes last, so
  // it is written only once all three scripts have succeeded.
  VELMORA_TRY(conn.exec(schema::tables_sql()));
  VELMORA_TRY(conn.exec(schema::indexes_sql()));
  VELMORA_TRY(conn.exec(schema::triggers_sql()));
  return insert_schema_version(conn);
}

namespace {

// select_terminal_identity_rows reads these columns by position, 0 for tax_id to 9 for
// last_online_at, so a change of order here must be made there too. The trailing space lets a
// WHERE or ORDER BY clause follow directly.
constexpr std::string_view kTerminalIdentitySelect =
    "SELECT tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host, is_active, "
    "device_uuid, last_online_at FROM terminals ";
constexpr std::string_view kTerminalIdentityOrder = "ORDER BY tax_id, store_type, location_name, terminal_id";
// The rows whose is_host and is_active read as non-zero integers, as the check reads them.
constexpr std::string_view kActiveHostFilter =
    "WHERE CAST(is_host AS INTEGER) <> 0 AND CAST(is_active AS INTEGER) <> 0 ";

TextResult<std::vector<TerminalIdentityRow>> select_terminal_identity_rows(Connection& conn, std::string_view sql) {
  VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, sql));
  std::vector<TerminalIdentityRow> rows;
  while (true) {
    // An error on a later step returns at once and drops the rows already read, so callers never
    // get a partial list.
    VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    rows.push_back(TerminalIdentityRow{st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3),
                                       st.column_text(4), optional_text(st, 5), st.column_int(6) != 0,
                                       st.column_int(7) != 0, optional_text(st, 8), optional_text(st, 9)});
  }
  return rows;
}

}  // namespace

TextResult<std::vector<TerminalIdentityRow>> select_host_terminal_rows(Connection& conn) {
  static const std::string sql = std::string(kTerminalIdentitySelect) + std::string(kTerminalIdentityOrder);
  return select_terminal_identity_rows(conn, sql);
}

TextResult<std::vector<TerminalIdentityRow>> select_active_host_terminal_rows(Connection& conn) {
  // A plain table scan (the filter matches no index), the few rows sorted here
  // as ORDER BY sorts them (texts byte by byte).
  static const std::string sql = std::string(kTerminalIdentitySelect) + std::string(kActiveHostFilter);
  VELMORA_ASSIGN_OR_RETURN(auto rows, select_terminal_identity_rows(conn, sql));
  // The tuple holds references into the row, so comparing copies no strings. Ids compare as text:
  // terminal "10" sorts before "2".
  auto key = [](const TerminalIdentityRow& r) {
    return std::tie(r.tax_id, r.store_type, r.location_name, r.terminal_id);
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return rows;
}

TextResult<std::optional<TerminalIdentityRow>> check_single_host_terminal(
    const std::vector<TerminalIdentityRow>& rows) {
  std::optional<TerminalIdentityRow> host;
  for (const auto& row : rows) {
    // Tested here as well because select_host_terminal_rows returns rows of every kind. Flags
    // (1,1) and (1,0) give the first row; (1,1) twice gives the error.
    if (!row.is_host || !row.is_active) continue;
    if (host) return std::string(HOST_TERMINAL_TEXT);
    host = row;
  }
  return host;
}

// No active host is a success holding an empty optional, so callers test both the result and its
// value. A failed query and a second host give different error codes.
Result<std::optional<TerminalIdentityRow>> load_host_terminal(Connection& conn) {
  auto rows = select_active_host_terminal_rows(conn);
  if (!rows) return db_unavailable(rows.error());
  auto host = check_single_host_terminal(*rows);
  if (!host) return new_app_error(errc::RUNTIME_STATE_INVALID, host.error());
  return std::move(*host);
}

TextResult<std::int64_t> read_schema_version(Connection& conn) {
  // Looking for the table first gives a plain message where the SELECT below would fail with
  // SQLite's own error.
  VELMORA_ASSIGN_OR_RETURN(auto exists, query_int(conn, "SELECT EXISTS (SELECT 1 FROM sqlite_master "
                                                        "WHERE type = 'table' AND name = 'schema_version')"));
  if (!exists) return std::string("database is missing schema_version");
  return query_int(conn, "SELECT version FROM schema_version WHERE id = 1");
}

TextResult<SchemaDescription> describe_schema(Connection& conn) {
  VELMORA_ASSIGN_OR_RETURN(Statement st,
                           Statement::prepare(conn, "SELECT m.name, c.name, c.type, c.\"notnull\", c.dflt_value, "
                                                    "c.pk, c.hidden FROM sqlite_schema AS m "
                                                    "JOIN pragma_table_xinfo(m.name) AS c "
                                                    "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' "
                                                    "ORDER BY m.name, c.cid"));
  SchemaDescription out;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    out[st.column_text(0)].push_back(ColumnDescription{st.column_text(1), st.column_text(2), st.column_int(3) != 0,
                                                       optional_text(st, 4), st.column_int(5), st.column_int(6)});
  }
  return out;
}

// A single key column renders as [("id", "INTEGER", true, None, 1, 0)]; a default of 0 would show
// as Some("0").
std::string render_columns(const std::vector<ColumnDescription>& columns) {
  std::string out = "[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (i > 0) out += ", ";
    out += "(" + quoted(c.name) + ", " + quoted(c.type) + ", " + (c.notnull ? "true" : "false") + ", " +
           (c.default_value ? "Some(" + quoted(*c.default_value) + ")" : std::string("None")) + ", " +
           std::to_string(c.pk) + ", " + std::to_string(c.hidden) + ")";
  }
  return out + "]";
}

TextResult<void> verify_schema_against_target(Connection& conn) {
  VELMORA_ASSIGN_OR_RETURN(Connection target,
                           Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  // Collations belong to one connection, so the new database needs its own before the schema's SQL
  // runs.
  VELMORA_TRY(register_natural_collation(target));
  VELMORA_TRY(create_schema(target));
  VELMORA_ASSIGN_OR_RETURN(SchemaDescription expected, describe_schema(target));
  VELMORA_ASSIGN_OR_RETURN(SchemaDescription live, describe_schema(conn));
  // This is the target's number; the live database's version is not read here.
  const std::string version = std::to_string(schema::TARGET_SCHEMA_VERSION);
  for (const auto& [table, columns] : expected) {
    auto found = live.find(table);
    // Vectors differ in length, in any field or in order, so the same columns in another order
    // count as a difference.
    if (found == live.end() || found->second != columns) {
      return "database schema version " + version + " differs from the target in table " + table + ": found " +
             (found == live.end() ? std::string("None") : "Some(" + render_columns(found->second) + ")") +
             ", expected " + render_columns(columns);
    }
  }
  // The loop above visits expected tables only; this one finds tables that exist just in the live
  // database.
  for (const auto& [table, columns] : live) {
    if (!expected.count(table)) return "database schema version " + version + " has retired table " + table;
  }
  return {};
}

}  // namespace velmora::db
