#pragma once

// Converting column values between JSON, SQL values and records.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "tables/schema_model.hpp"
#include "tables/sql_value.hpp"
#include "base/error.hpp"
#include "base/money.hpp"

struct sqlite3_stmt;

namespace velmora::crud {

namespace json = boost::json;

// Largest magnitude of hundredths a Decimal column accepts: fifteen
// significant digits, so the NUMERIC column stores the value exactly and it
// reads back unchanged.
inline constexpr std::int64_t max_decimal_hundredths = 999'999'999'999'999;

// Canonical two-decimal form of a decimal text, or INVALID_INPUT with the parser's message.
Result<std::string> canonical_decimal_text(std::string_view text);

// Compact JSON: no white space, object members in byte order of their keys.
std::string compact_json_text(const json::value& value);

// The one conversion of input into a column value.
Result<SqlValue> json_to_column_value(const SchemaColumn& column, const json::value& value);

// A text as the value of a Text column: json_to_column_value's rule and
// error for a text the column would store as a number.
Result<SqlValue> text_column_value(const SchemaColumn& column, std::string_view text);

// The i-th value of a tuple converted against the i-th column.
Result<SqlRow> in_tuple_values(const SchemaTable& table, const std::vector<std::size_t>& columns,
                               const std::vector<json::value>& tuple);

// Value of a key-set parameter: blobs as upper-case hex text; a non-finite
// real fails with "IN contains a non-finite number".
Result<json::value> sql_value_to_json(const SqlValue& value);

// Column readers over a result row; failures are DB_RUNTIME_UNAVAILABLE with
// the driver-style text as detail. `name` is the column's name, which a
// wrong storage class names.
Result<std::string> read_text_column(const SqlRow& row, std::size_t index, std::string_view name = {});
Result<std::int64_t> read_integer_column(const SqlRow& row, std::size_t index, std::string_view name = {});
Result<double> read_real_column(const SqlRow& row, std::size_t index, std::string_view name = {});
Result<Blob> read_blob_column(const SqlRow& row, std::size_t index, std::string_view name = {});
Result<std::optional<std::string>> read_optional_text_column(const SqlRow& row, std::size_t index,
                                                             std::string_view name = {});
Result<std::optional<std::int64_t>> read_optional_integer_column(const SqlRow& row, std::size_t index,
                                                                 std::string_view name = {});
Result<bool> read_boolean_column(const SqlRow& row, std::size_t index, std::string_view name = {});
Result<Cents> read_cents_column(const SqlRow& row, std::size_t index);
Result<std::string> read_cents_column_as_decimal(const SqlRow& row, std::size_t index);
Result<std::optional<std::string>> read_optional_cents_column_as_decimal(const SqlRow& row,
                                                                          std::size_t index);
Result<std::string> read_numeric_column_as_decimal(const SqlRow& row, std::size_t index);
// The same for the value of column `index`.
Result<std::string> numeric_value_as_decimal(const SqlValue& value, std::size_t index);
Result<json::value> read_json_column(const SqlRow& row, std::size_t index, std::string_view name = {});

// A statement's current row read in place, by position: texts are views into
// the statement, valid until it steps again.
class StatementRow {
 public:
  explicit StatementRow(sqlite3_stmt* stmt);
  std::size_t size() const { return size_; }
  // read_text_column's checks and failure texts.
  Result<std::string_view> text(std::size_t index) const;
  // The same; a text equal to `checked` (one that passed them) skips the UTF-8 check.
  Result<std::string_view> text(std::size_t index, std::string_view checked) const;
  SqlValue value(std::size_t index) const;
  // The statement's name of column `index` (empty when it has none).
  std::string_view name(std::size_t index) const;
  // The bytes of a TEXT cell as stored, unchecked; empty for any other class.
  std::string_view text_or_empty(std::size_t index) const;
  // read_integer_column's, read_real_column's and read_boolean_column's checks and texts.
  Result<std::int64_t> integer(std::size_t index) const;
  Result<double> real(std::size_t index) const;
  Result<bool> boolean(std::size_t index) const;
  // The cell's value when it is stored as an INTEGER, else none.
  std::optional<std::int64_t> stored_integer(std::size_t index) const;
  bool is_null(std::size_t index) const;
  // Every cell as a row of values.
  SqlRow values() const;

 private:
  sqlite3_stmt* stmt_;
  std::size_t size_;
};

// The row's cells at the given positions.
SqlRow cells_at(const StatementRow& row, const std::vector<std::size_t>& positions);

// A stored cell as unreadable_stored_field names it: its class in lower case
// and its value written out, a UTF-8 text as itself, a number in decimal, a
// blob or a text that is no UTF-8 as X'..' in upper-case hex.
struct StoredCellText {
  std::string_view stored_class;
  std::string text;
};
StoredCellText stored_cell_text(const SqlValue& value);

// The conversion failure of one column (a stored value that cannot become a field).
AppError column_decode_error(std::size_t index, std::string_view storage, std::string_view message);

// Reads column i of a row of the table as the JSON value the API carries for
// it (the reverse of json_to_column_value).
Result<json::value> column_value_to_json(const SchemaColumn& column, const SqlRow& row, std::size_t index);

// A whole row of the table as a JSON object keyed by column name.
Result<json::object> decode_row_as_json(const SchemaTable& table, const SqlRow& row);

// Stored row in the form the encoders produce (decoded, then encoded again),
// so patch values compare equal to stored ones of the same meaning.
Result<SqlRow> normalize_stored_row(const SchemaTable& table, const SqlRow& row);
// The same for a row of the given columns only (in that order).
Result<SqlRow> normalize_stored_columns(const SchemaTable& table, const std::vector<std::size_t>& columns,
                                        const SqlRow& row);

}  // namespace velmora::crud
