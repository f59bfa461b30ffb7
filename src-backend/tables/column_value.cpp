/*
 * Converts cells between SQLite storage, SqlValue and JSON, refusing what a column's kind does not
 * allow. Input goes through json_to_column_value, whose refusals are invalid_input; stored cells
 * come back through the typed readers and column_value_to_json, whose refusals are db_unavailable
 * errors naming the cell's index. The StatementRow methods read the statement's current row
 * directly, while the read functions work on an SqlRow already taken from it. Normalizing sends a
 * stored cell through both directions to get the form a write would give it. Money is held as
 * integer cents, whereas a Decimal cell holds whole units.
 */
#include "tables/column_value.hpp"

#include "base/json_writer.hpp"
#include "base/money.hpp"
#include "base/text.hpp"

#include <cctype>
#include <cmath>
#include <limits>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <sqlite3.h>

#include "database/sqlite.hpp"

namespace velmora::crud {

namespace {


// Names the column and its kind but leaves the refused value out of the message.
AppError kind_error(const SchemaColumn& column) {
  return invalid_input(fmt::format("{} has invalid {} input", column.name, column_kind_name(column.kind)));
}

// SQLite's column affinity from the declared type: only TEXT and BLOB
// affinity keep a text that looks like a number as text.
bool keeps_numeric_text(std::string_view declared_type) {
  // Upper-cased because SQLite matches type names without regard to case; the cast to unsigned
  // char keeps toupper defined for bytes above 127.
  std::string type;
  for (char c : declared_type) type.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // INT has to be tested first, as in SQLite's own rules: a type such as CHARINT has INTEGER
  // affinity although it also contains CHAR.
  if (type.find("INT") != std::string::npos) return false;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos)
    return true;
  // DATE and TIMESTAMP match none of the names, get NUMERIC affinity and so return false; a column
  // declared without a type has BLOB affinity and keeps its text.
  return type.empty() || type.find("BLOB") != std::string::npos;
}

// A text that NUMERIC affinity would store as a number: spaces, a sign,
// digits with at most one point, an optional exponent, spaces.
bool looks_numeric(std::string_view s) {
  // One pass from left to right, with i at the first character not yet accepted. Both "2024" and "
  // -1.5e3 " pass, while "2024-05-01" stops at its first dash and is no number.
  std::size_t i = 0, n = s.size();
  auto space = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  while (i < n && space(s[i])) ++i;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  // Set by digits on either side of the point, so "5." and ".5" count as numbers but "." and "+"
  // do not.
  bool digits = false;
  while (digit(i)) ++i, digits = true;
  if (i < n && s[i] == '.') {
    ++i;
    while (digit(i)) ++i, digits = true;
  }
  if (!digits) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
    // An exponent mark without digits, as in "1e" or "1e+", leaves the whole text non-numeric, so
    // SQLite keeps it as text.
    if (!digit(k)) return false;
    while (digit(k)) ++k;
    i = k;
  }
  while (i < n && space(s[i])) ++i;
  return i == n;
}

AppError index_error(std::size_t index) { return db_unavailable(fmt::format("Invalid column index: {}", index)); }

AppError type_error(const SqlValue& v, std::size_t index, std::string_view name) {
  return db_unavailable(fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(v), index, name));
}

// Any other integer is refused rather than read as true, so a stored 2 surfaces as an error.
Result<bool> boolean_from_integer(std::int64_t v, std::size_t index) {
  if (v == 0) return false;
  if (v == 1) return true;
  // Worded as the other decode refusals made here (class Text), not as the stored class.
  return column_decode_error(index, "Text", "boolean must be integer 0 or 1");
}

constexpr std::string_view decimal_storage_message =
    "decimal column must use a finite in-range INTEGER or REAL storage value";

}  // namespace

// Goes through integer hundredths and back, so different spellings of one amount end as the same
// text. The max_decimal_hundredths bound is not applied here, only for a Decimal column's input.
Result<std::string> canonical_decimal_text(std::string_view text) {
  auto parsed = parse_decimal_cents(text);
  if (!parsed) return invalid_input(std::move(parsed).error());
  return format_money_cents(*parsed);
}

std::string compact_json_text(const json::value& value) { return ::velmora::json::write_sorted(value); }

// Null is settled before the switch, so the cases below see only real values. Each kind accepts
// its own JSON type without coercion: the string "5" is refused for an Integer column, and the
// number 5 for a Text one.
Result<SqlValue> json_to_column_value(const SchemaColumn& column, const json::value& value) {
  if (value.is_null()) {
    if (column.nullable) return SqlValue{};
    // A Json column that forbids SQL NULL can still hold JSON's own null, stored as the
    // four-letter text that read_json_column parses back to null.
    if (column.kind == ColumnKind::Json) return SqlValue{std::string("null")};
    return invalid_input(fmt::format("{} cannot be null", column.name));
  }
  switch (column.kind) {
    case ColumnKind::Integer:
      if (value.is_int64()) return SqlValue{value.get_int64()};
      // Values built in code may hold small numbers as uint64, so those are accepted up to
      // INT64_MAX; a larger one would turn negative in the cast. A double such as 5.0 is refused.
      if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return SqlValue{static_cast<std::int64_t>(value.get_uint64())};
      return kind_error(column);
    case ColumnKind::Real:
      if (value.is_int64()) return SqlValue{static_cast<double>(value.get_int64())};
      // Large integers take the nearest double: 9007199254740993 becomes 9007199254740992.
      if (value.is_uint64()) return SqlValue{static_cast<double>(value.get_uint64())};
      // SQLite would turn a NaN into NULL, and JSON has no number for an infinity when the cell is
      // read back.
      if (value.is_double() && std::isfinite(value.get_double())) return SqlValue{value.get_double()};
      return kind_error(column);
    case ColumnKind::Text:
      if (!value.is_string()) return kind_error(column);
      return text_column_value(column, value.get_string());
    case ColumnKind::Boolean:
      if (value.is_bool()) return SqlValue{std::int64_t{value.get_bool() ? 1 : 0}};
      return kind_error(column);
    case ColumnKind::Blob: {
      if (!value.is_array()) return invalid_input("invalid type: expected a sequence of bytes");
      Blob bytes;
      for (const auto& item : value.get_array()) {
        // Anything but an integer becomes -1, and a uint64 above INT64_MAX turns negative in the
        // cast, so the one range check below refuses both.
        auto n = item.is_int64() ? item.get_int64() : item.is_uint64() ? static_cast<std::int64_t>(item.get_uint64()) : -1;
        if (n < 0 || n > 255) return invalid_input("invalid value: expected a byte from 0 to 255");
        bytes.push_back(static_cast<std::uint8_t>(n));
      }
      return SqlValue{std::move(bytes)};
    }
    case ColumnKind::Money: {
      // Amounts arrive as strings, not JSON numbers, so no binary fraction comes between the text
      // and the cents.
      if (!value.is_string()) return kind_error(column);
      auto cents = parse_decimal_cents(value.get_string());
      if (!cents) return invalid_input(std::move(cents).error());
      return SqlValue{*cents};
    }
    case ColumnKind::Decimal: {
      if (!value.is_string()) return kind_error(column);
      auto hundredths = parse_decimal_cents(value.get_string());
      if (!hundredths) return invalid_input(std::move(hundredths).error());
      // The bound is inclusive on both sides: an amount of exactly max_decimal_hundredths,
      // positive or negative, is accepted.
      if (*hundredths > max_decimal_hundredths || *hundredths < -max_decimal_hundredths)
        return invalid_input(std::string(kDecimalOutOfRange));
      // Handed over as text, yet numeric_value_as_decimal reads back only INTEGER or REAL, so the
      // column's affinity has to turn it into a number on storing.
      return SqlValue{format_money_cents(*hundredths)};
    }
    case ColumnKind::Json:
      return SqlValue{column.json_ordered ? ::velmora::json::write_ordered(value) : compact_json_text(value)};
  }
  // Each case above returns, so this is reached only by a kind outside the listed ones.
  return kind_error(column);
}

// The Text case of json_to_column_value ends here too, so text passed in directly meets the same
// rule. For a DATE column "20240501" is refused and "2024-05-01" accepted; a TEXT column takes
// both.
Result<SqlValue> text_column_value(const SchemaColumn& column, std::string_view text) {
  // A TIMESTAMP or DATE column would store such a text as a number, which
  // then no longer reads back as text.
  if (looks_numeric(text) && !keeps_numeric_text(column.declared_type)) return kind_error(column);
  return SqlValue{std::string(text)};
}

// Pairs tuple[i] with columns[i]. There must be at least as many columns as values, since at()
// throws past the end; the first value refused ends the conversion.
Result<SqlRow> in_tuple_values(const SchemaTable& table, const std::vector<std::size_t>& columns,
                               const std::vector<json::value>& tuple) {
  SqlRow out;
  out.reserve(tuple.size());
  for (std::size_t i = 0; i < tuple.size(); ++i) {
    VELMORA_ASSIGN_OR_RETURN(auto v, json_to_column_value(table.columns.at(columns.at(i)), tuple[i]));
    out.push_back(std::move(v));
  }
  return out;
}

// The case numbers are SqlValue's alternatives in order: null, integer, double, text, blob.
// Reordering them means changing this switch and the one in stored_cell_text.
Result<json::value> sql_value_to_json(const SqlValue& value) {
  switch (value.index()) {
    case 0: return json::value(nullptr);
    case 1: return json::value(std::get<1>(value));
    case 2:
      if (!std::isfinite(std::get<2>(value))) return invalid_input("IN contains a non-finite number");
      return json::value(std::get<2>(value));
    case 3: return json::value(std::get<3>(value));
    default: {
      std::string hex;
      // Two digits a byte, so 0x0A gives "0A". This is a single string, unlike the array of
      // numbers that column_value_to_json makes of a blob.
      for (auto b : std::get<4>(value)) hex += fmt::format("{:02X}", b);
      return json::value(hex);
    }
  }
}

// Has a result for every cell, including text that is not valid UTF-8: the bytes 41 FF come out as
// X'41FF' under the label "text bytes", which keeps them apart from both a readable text and a
// blob.
StoredCellText stored_cell_text(const SqlValue& value) {
  auto hex = [](const auto& bytes) {
    std::string out = "X'";
    // The cast makes each byte format as 0 to 255 whether char is signed or not.
    for (auto b : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(b));
    return out + "'";
  };
  switch (value.index()) {
    case 0: return {"null", {}};
    case 1: return {"integer", std::to_string(std::get<1>(value))};
    case 2: return {"real", fmt::format("{}", std::get<2>(value))};
    case 3: {
      const auto& text = std::get<3>(value);
      if (is_valid_utf8(text)) return {"text", text};
      return {"text bytes", hex(text)};
    }
    default: return {"blob", hex(std::get<4>(value))};
  }
}

// The storage class is the caller's wording, not looked up from the cell. A bad boolean in column
// 3 reads "Conversion error from type Text at index: 3, boolean must be integer 0 or 1".
AppError column_decode_error(std::size_t index, std::string_view storage, std::string_view message) {
  return db_unavailable(fmt::format("Conversion error from type {} at index: {}, {}", storage, index, message));
}

// A NULL cell is a type error here; read_optional_text_column is the variant that accepts it.
// UTF-8 is checked because SQLite stores text bytes without validating them.
Result<std::string> read_text_column(const SqlRow& row, std::size_t index, std::string_view name) {
  if (index >= row.size()) return index_error(index);
  const auto* text = std::get_if<std::string>(&row[index]);
  if (!text) return type_error(row[index], index, name);
  if (!is_valid_utf8(*text)) return db_unavailable(fmt::format("Invalid UTF-8 text at index: {}", index));
  return *text;
}

// Keeps the statement, not a copy of its row: each method reads whatever row the statement is on
// when called. Only the column count is taken once, for the bounds checks.
StatementRow::StatementRow(sqlite3_stmt* stmt)
    : stmt_(stmt), size_(static_cast<std::size_t>(sqlite3_column_count(stmt))) {}

// An empty text is valid: no check to skip.
Result<std::string_view> StatementRow::text(std::size_t index) const { return text(index, {}); }

// `checked` is a text the caller already knows to be valid UTF-8, such as the same column's value
// in the previous row; equal bytes skip the validation. It must live in the caller's own storage,
// because the returned view points into SQLite's memory and ends when the statement steps, resets
// or is finalized.
Result<std::string_view> StatementRow::text(std::size_t index, std::string_view checked) const {
  // Checked before SQLite is asked, whose result for a column out of range is undefined.
  if (index >= size_) return index_error(index);
  sqlite3_value* column = sqlite3_column_value(stmt_, static_cast<int>(index));
  if (sqlite3_value_type(column) != SQLITE_TEXT) return type_error(value(index), index, name(index));
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(column));
  if (!data) return std::string_view();
  // The length is asked for after the text, so it counts the bytes of the UTF-8 form just fetched;
  // taking it from SQLite also keeps text beyond an embedded zero byte.
  std::string_view text(data, static_cast<std::size_t>(sqlite3_value_bytes(column)));
  if (text != checked && !is_valid_utf8(text)) {
    return db_unavailable(fmt::format("Invalid UTF-8 text at index: {}", index));
  }
  return text;
}

// Gives the same empty view for NULL, another storage class, an index out of range and a text that
// really is empty, and does not validate UTF-8. The type is tested first because
// sqlite3_column_text would convert a number into text.
std::string_view StatementRow::text_or_empty(std::size_t index) const {
  const int column = static_cast<int>(index);
  if (index >= size_ || sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return {};
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!data) return {};
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Makes no bounds check of its own, so the index must be below size_; the typed readers check
// theirs before calling it for an error message.
SqlValue StatementRow::value(std::size_t index) const { return db::read_sql_value(stmt_, static_cast<int>(index)); }

// The view lasts only until the statement is finalized or prepared again, or the same column's
// name is asked for once more.
std::string_view StatementRow::name(std::size_t index) const {
  const char* name = sqlite3_column_name(stmt_, static_cast<int>(index));
  return name ? std::string_view(name) : std::string_view();
}

// The storage class is tested first because sqlite3_value_int64 converts silently: the text 'abc'
// would read as 0.
Result<std::int64_t> StatementRow::integer(std::size_t index) const {
  if (index >= size_) return index_error(index);
  sqlite3_value* column = sqlite3_column_value(stmt_, static_cast<int>(index));
  if (sqlite3_value_type(column) != SQLITE_INTEGER) return type_error(value(index), index, name(index));
  return std::int64_t{sqlite3_value_int64(column)};
}

// An INTEGER cell is refused even though it would convert. A column of REAL affinity still passes
// with whole numbers, since SQLite returns those as floating point.
Result<double> StatementRow::real(std::size_t index) const {
  if (index >= size_) return index_error(index);
  sqlite3_value* column = sqlite3_column_value(stmt_, static_cast<int>(index));
  if (sqlite3_value_type(column) != SQLITE_FLOAT) return type_error(value(index), index, name(index));
  return sqlite3_value_double(column);
}

Result<bool> StatementRow::boolean(std::size_t index) const {
  VELMORA_ASSIGN_OR_RETURN(auto v, integer(index));
  return boolean_from_integer(v, index);
}

// For callers that treat a missing integer as normal: NULL, another storage class and an index out
// of range all give nullopt, with no error text built.
std::optional<std::int64_t> StatementRow::stored_integer(std::size_t index) const {
  if (index >= size_) return std::nullopt;
  sqlite3_value* column = sqlite3_column_value(stmt_, static_cast<int>(index));
  if (sqlite3_value_type(column) != SQLITE_INTEGER) return std::nullopt;
  return std::int64_t{sqlite3_value_int64(column)};
}

// False for an index out of range as well, so a false result does not prove that the cell exists.
bool StatementRow::is_null(std::size_t index) const {
  return index < size_ && sqlite3_column_type(stmt_, static_cast<int>(index)) == SQLITE_NULL;
}

// Copies the whole row into owned values, which stay usable after the statement moves on.
SqlRow StatementRow::values() const {
  SqlRow row;
  row.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) row.push_back(value(i));
  return row;
}

// Cells follow the order of `positions`, and a repeated position repeats its cell. Positions must
// be in range, as value() does not check them.
SqlRow cells_at(const StatementRow& row, const std::vector<std::size_t>& positions) {
  SqlRow cells;
  cells.reserve(positions.size());
  for (auto c : positions) cells.push_back(row.value(c));
  return cells;
}

// No conversion between storage classes: a REAL 5.0 is refused. The name appears only in the error
// text.
Result<std::int64_t> read_integer_column(const SqlRow& row, std::size_t index, std::string_view name) {
  if (index >= row.size()) return index_error(index);
  const auto* v = std::get_if<std::int64_t>(&row[index]);
  if (!v) return type_error(row[index], index, name);
  return *v;
}

Result<double> read_real_column(const SqlRow& row, std::size_t index, std::string_view name) {
  if (index >= row.size()) return index_error(index);
  const auto* v = std::get_if<double>(&row[index]);
  if (!v) return type_error(row[index], index, name);
  return *v;
}

Result<Blob> read_blob_column(const SqlRow& row, std::size_t index, std::string_view name) {
  if (index >= row.size()) return index_error(index);
  const auto* v = std::get_if<Blob>(&row[index]);
  if (!v) return type_error(row[index], index, name);
  return *v;
}

// NULL is a success holding an empty optional, distinct from the error for a wrong type or index.
Result<std::optional<std::string>> read_optional_text_column(const SqlRow& row, std::size_t index,
                                                             std::string_view name) {
  if (index >= row.size()) return index_error(index);
  if (is_null(row[index])) return std::optional<std::string>{};
  VELMORA_ASSIGN_OR_RETURN(auto text, read_text_column(row, index, name));
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::int64_t>> read_optional_integer_column(const SqlRow& row, std::size_t index,
                                                                 std::string_view name) {
  if (index >= row.size()) return index_error(index);
  if (is_null(row[index])) return std::optional<std::int64_t>{};
  VELMORA_ASSIGN_OR_RETURN(auto v, read_integer_column(row, index, name));
  return std::optional<std::int64_t>(v);
}

Result<bool> read_boolean_column(const SqlRow& row, std::size_t index, std::string_view name) {
  VELMORA_ASSIGN_OR_RETURN(auto v, read_integer_column(row, index, name));
  return boolean_from_integer(v, index);
}

// The integer is already in cents, so 1050 means 10.50; in numeric_value_as_decimal the same
// integer means 1050 whole units.
Result<Cents> read_cents_column(const SqlRow& row, std::size_t index) {
  if (index >= row.size()) return index_error(index);
  const auto* v = std::get_if<std::int64_t>(&row[index]);
  if (!v) return column_decode_error(index, storage_class_name(row[index]), decimal_storage_message);
  return Cents{*v};
}

Result<std::string> read_cents_column_as_decimal(const SqlRow& row, std::size_t index) {
  VELMORA_ASSIGN_OR_RETURN(auto cents, read_cents_column(row, index));
  return format_money_cents(cents);
}

Result<std::optional<std::string>> read_optional_cents_column_as_decimal(const SqlRow& row,
                                                                          std::size_t index) {
  if (index >= row.size()) return index_error(index);
  if (is_null(row[index])) return std::optional<std::string>{};
  VELMORA_ASSIGN_OR_RETURN(auto text, read_cents_column_as_decimal(row, index));
  return std::optional<std::string>(std::move(text));
}

Result<std::string> read_numeric_column_as_decimal(const SqlRow& row, std::size_t index) {
  if (index >= row.size()) return index_error(index);
  return numeric_value_as_decimal(row[index], index);
}

// Brings both storage classes to integer hundredths before formatting: INTEGER 12 becomes 1200.
// NULL, text and blobs are refused.
Result<std::string> numeric_value_as_decimal(const SqlValue& v, std::size_t index) {
  auto fail = [&] { return column_decode_error(index, storage_class_name(v), decimal_storage_message); };
  if (const auto* n = std::get_if<std::int64_t>(&v)) {
    std::int64_t h;
    // The product passes 64 bits from 92233720368547759 units upward, which is refused instead of
    // wrapping to a wrong amount.
    if (__builtin_mul_overflow(*n, std::int64_t{100}, &h)) return fail();
    return format_money_cents(h);
  }
  if (const auto* x = std::get_if<double>(&v)) {
    // Rounding is needed because a product can fall just short: 0.29 * 100.0 is
    // 28.999999999999996, which a bare cast would cut to 28.
    double scaled = std::round(*x * 100.0);
    // The limits are 2^63 and -2^63. The upper one is excluded, as INT64_MAX has no exact double
    // and 2^63 does not fit; the lower one fits exactly. A NaN passes both comparisons, so
    // isfinite has to catch it.
    if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0)
      return fail();
    return format_money_cents(static_cast<std::int64_t>(scaled));
  }
  return fail();
}

Result<json::value> read_json_column(const SqlRow& row, std::size_t index, std::string_view name) {
  VELMORA_ASSIGN_OR_RETURN(auto text, read_text_column(row, index, name));
  boost::system::error_code ec;
  // With an error code the parser reports bad text instead of throwing. The text must be one
  // complete JSON value, so an empty text is an error too.
  json::value parsed = json::parse(text, ec);
  if (ec) return column_decode_error(index, "Text", ec.message());
  return parsed;
}

// `index` is the cell's place in the row, which may differ from the column's place in the table. A
// NULL in a column that is not nullable reaches the typed reader and fails there.
Result<json::value> column_value_to_json(const SchemaColumn& column, const SqlRow& row, std::size_t index) {
  if (index >= row.size()) return index_error(index);
  if (column.nullable && is_null(row[index]) && column.kind != ColumnKind::Json) return json::value(nullptr);
  switch (column.kind) {
    case ColumnKind::Integer: {
      VELMORA_ASSIGN_OR_RETURN(auto v, read_integer_column(row, index, column.name));
      return json::value(v);
    }
    case ColumnKind::Real: {
      VELMORA_ASSIGN_OR_RETURN(auto v, read_real_column(row, index, column.name));
      return json::value(v);
    }
    case ColumnKind::Text: {
      VELMORA_ASSIGN_OR_RETURN(auto v, read_text_column(row, index, column.name));
      return json::value(v);
    }
    case ColumnKind::Boolean: {
      VELMORA_ASSIGN_OR_RETURN(auto v, read_boolean_column(row, index, column.name));
      return json::value(v);
    }
    case ColumnKind::Blob: {
      VELMORA_ASSIGN_OR_RETURN(auto v, read_blob_column(row, index, column.name));
      json::array bytes;
      // An array of numbers, the same shape json_to_column_value accepts for a Blob, so bytes
      // survive the round trip.
      for (auto b : v) bytes.emplace_back(static_cast<std::int64_t>(b));
      return json::value(std::move(bytes));
    }
    case ColumnKind::Money: {
      VELMORA_ASSIGN_OR_RETURN(auto v, read_cents_column_as_decimal(row, index));
      return json::value(v);
    }
    case ColumnKind::Decimal: {
      VELMORA_ASSIGN_OR_RETURN(auto v, read_numeric_column_as_decimal(row, index));
      return json::value(v);
    }
    case ColumnKind::Json:
      if (column.nullable && is_null(row[index])) return json::value(nullptr);
      return read_json_column(row, index, column.name);
  }
  return index_error(index);
}

// The row must hold the table's columns in schema order. A shorter row fails with an index error,
// and cells beyond the last column are ignored.
Result<json::object> decode_row_as_json(const SchemaTable& table, const SqlRow& row) {
  json::object out;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    VELMORA_ASSIGN_OR_RETURN(auto v, column_value_to_json(table.columns[i], row, i));
    out[table.columns[i].name] = std::move(v);
  }
  return out;
}

// row[i] belongs to columns[i], and the shorter of the two ends the loop, so the result can have
// fewer cells than columns.
Result<SqlRow> normalize_stored_columns(const SchemaTable& table, const std::vector<std::size_t>& columns,
                                        const SqlRow& row) {
  SqlRow out;
  out.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
    const auto& column = table.columns.at(columns[i]);
    VELMORA_ASSIGN_OR_RETURN(auto v, column_value_to_json(column, row, i));
    // The way back through json_to_column_value would refuse a stored amount beyond
    // max_decimal_hundredths. A NULL arrives as JSON null, not a string, and takes the general
    // path below.
    if (column.kind == ColumnKind::Decimal && v.is_string()) {
      out.emplace_back(std::string(v.get_string()));  // already canonical; no input bound
      continue;
    }
    VELMORA_ASSIGN_OR_RETURN(auto value, json_to_column_value(column, v));
    out.push_back(std::move(value));
  }
  return out;
}

Result<SqlRow> normalize_stored_row(const SchemaTable& table, const SqlRow& row) {
  // Lists every position in order, so the row must carry the full set of columns in schema order.
  std::vector<std::size_t> every(table.columns.size());
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  return normalize_stored_columns(table, every, row);
}

}  // namespace velmora::crud
