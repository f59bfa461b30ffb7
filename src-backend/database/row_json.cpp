/*
 * Runs SQL on a connection and hands back its rows as JSON objects. Each query function builds its
 * text and goes through run, which prepares, binds and then has collect_rows step to the end; a
 * failure on the way gives the error alone, without the rows read so far. Values pass
 * sql_value_to_json_value on the way out and json_to_sql_value on the way in, and the two are not
 * inverses: a BLOB comes out as text and would go back in as text.
 */
#include "database/row_json.hpp"
#include "base/text.hpp"

#include <unicode/unistr.h>

#include <boost/json/serialize.hpp>
#include <cmath>
#include <map>

namespace velmora::db {
namespace json = boost::json;

namespace {

TextResult<std::vector<json::object>> collect_rows(Statement& st) {
  std::vector<std::string> names;
  for (int i = 0; i < st.column_count(); ++i) names.push_back(st.column_name(i));
  std::vector<json::object> rows;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return rows;
    rows.push_back(row_to_json_object(st, names));
  }
}

TextResult<std::vector<json::object>> run(Connection& conn, const std::string& sql,
                                          const std::vector<SqlValue>& params) {
  VELMORA_ASSIGN_OR_RETURN(Statement st, Statement::prepare(conn, sql));
  VELMORA_TRY(st.bind_all(params));
  return collect_rows(st);
}

}  // namespace

json::value sql_value_to_json_value(const SqlValue& value) {
  return std::visit(
      [](const auto& v) -> json::value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return v;
        } else if constexpr (std::is_same_v<V, double>) {
          // JSON has no infinity or NaN, so both become null and look like a real NULL.
          return std::isfinite(v) ? json::value(v) : json::value(nullptr);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return json::string(replace_invalid_utf8(v));
        } else {
          // Bytes become a string, not an array: {1, 2, 255} gives "[1, 2, 255]" and an empty blob
          // "[]".
          std::string text = "[";
          for (std::size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + std::to_string(v[i]);
          return json::string(text + "]");
        }
      },
      value);
}

SqlValue json_to_sql_value(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: return std::monostate{};
    case json::kind::bool_: return std::int64_t{value.get_bool() ? 1 : 0};
    case json::kind::int64: return value.get_int64();
    // SQLite integers are signed, so an unsigned value goes in as REAL: 9223372036854775808 fits
    // no int64, and large numbers can lose their low digits.
    case json::kind::uint64: return static_cast<double>(value.get_uint64());
    case json::kind::double_: return value.get_double();
    case json::kind::string: return std::string(value.get_string());
    default: return json::serialize(value);
  }
}

json::object row_to_json_object(const Statement& st, const std::vector<std::string>& names) {
  // The map puts the names in byte order; of two columns with one name the later replaces the
  // earlier.
  std::map<std::string, json::value> sorted;
  for (std::size_t i = 0; i < names.size(); ++i) sorted[names[i]] = sql_value_to_json_value(st.column(static_cast<int>(i)));
  json::object out;
  for (auto& [name, v] : sorted) out.emplace(name, std::move(v));
  return out;
}

TextResult<std::vector<json::object>> select_table_rows_json(Connection& conn, std::string_view table) {
  return run(conn, "SELECT * FROM " + std::string(table), {});
}

TextResult<std::vector<json::object>> update_rows_returning_json(Connection& conn, std::string_view table,
                                                                 std::string_view assignments,
                                                                 std::string_view condition,
                                                                 const std::vector<json::value>& values) {
  // The values follow the ?N numbers across assignments and condition: with "z = ?1" and "id = ?2"
  // the new z comes first, then the id.
  std::vector<SqlValue> params;
  for (const auto& v : values) params.push_back(json_to_sql_value(v));
  return run(conn,
             "UPDATE " + std::string(table) + " SET " + std::string(assignments) + " WHERE " +
                 std::string(condition) + " RETURNING *",
             params);
}

TextResult<std::vector<json::object>> list_schema_columns(Connection& conn) {
  // A hidden value of 1 marks a virtual table's hidden column; generated columns have other values
  // and stay listed.
  return run(conn,
             "SELECT m.name AS table_name, p.name AS column_name, p.type AS declared_type\n"
             "         FROM sqlite_master m JOIN pragma_table_xinfo(m.name) p\n"
             "         WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' AND p.hidden <> 1\n"
             "         ORDER BY m.name, p.cid",
             {});
}

}  // namespace velmora::db
