#pragma once

// SQL values and bound parameters of the engine.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::crud {

using Blob = std::vector<std::uint8_t>;

// One value bound to or read from a statement: null, integer, real, text, blob.
// The variant index is the storage class, in that order.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// The values a statement binds; the value at position i (from 1) is ?i.
using Params = std::vector<SqlValue>;

// A row as a list of values, one per selected column.
using SqlRow = std::vector<SqlValue>;

// A (column position, value) pair of a change set, patch or key.
struct ColumnValue {
  std::size_t column;
  SqlValue value;
  bool operator==(const ColumnValue&) const = default;
};
using ColumnValues = std::vector<ColumnValue>;

inline bool is_null(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

// Name of the storage class: "Null", "Integer", "Real", "Text", "Blob".
std::string_view storage_class_name(const SqlValue& v);

// Total order: by class (null, integer, real, text, blob), then by value;
// reals by IEEE total order, text and blobs byte by byte.
int compare_sql_values(const SqlValue& a, const SqlValue& b);
int compare_key_tuples(const SqlRow& a, const SqlRow& b);

struct KeyTupleLess {
  bool operator()(const SqlRow& a, const SqlRow& b) const { return compare_key_tuples(a, b) < 0; }
};

// Equality used to drop patch values that change nothing: same class and
// equal value; a NaN never equals anything.
bool same_stored_value(const SqlValue& a, const SqlValue& b);

// A double quote, the name with every double quote doubled, a double quote.
std::string quote_identifier(std::string_view name);
// quote_identifier(name) appended to `out`, without a string of its own.
void append_quoted_identifier(std::string& out, std::string_view name);

// Appends the value and returns its placeholder "?N".
std::string push_bind_param(Params& params, SqlValue value);

// "{column_text} = ?N", or "{column_text} IS ?N" for a null value.
std::string column_equals_param(std::string_view column_text, SqlValue value, Params& params);

// Text of a value for test output and log details.
std::string describe_sql_value(const SqlValue& v);

}  // namespace velmora::crud
