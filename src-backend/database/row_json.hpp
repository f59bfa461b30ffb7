#pragma once

// Rows as JSON for the host agent's generic access.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

// Generic row access for the host agent. Table names, assignments and
// conditions are inserted into the SQL as they are: callers pass only
// validated identifiers and ?N placeholders; values are always bound.

boost::json::value sql_value_to_json_value(const SqlValue& value);
SqlValue json_to_sql_value(const boost::json::value& value);
// The current row as an object with members in byte order of their names.
boost::json::object row_to_json_object(const Statement& st, const std::vector<std::string>& names);

TextResult<std::vector<boost::json::object>> select_table_rows_json(Connection& conn, std::string_view table);
TextResult<std::vector<boost::json::object>> update_rows_returning_json(Connection& conn, std::string_view table,
                                                                        std::string_view assignments,
                                                                        std::string_view condition,
                                                                        const std::vector<boost::json::value>& values);
TextResult<std::vector<boost::json::object>> list_schema_columns(Connection& conn);

}  // namespace velmora::db
