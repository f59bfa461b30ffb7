/*
 * Converts single record fields to and from SQL column values, and holds the helpers that order
 * column pairs, match member names to columns and word the errors. Reading and writing both try a
 * direct conversion first, for field types that match the column kind, and otherwise go through a
 * JSON value and the shared column conversion. One status is passed through the calls for a whole
 * row: the first error stays in it and makes later field calls do nothing, so a caller checks it
 * once at the end. The templates are only declared in the header, so a new field type needs its
 * JSON overloads and a line in the instantiation list.
 */
#include "tables/row_codec.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tables/column_value.hpp"

namespace velmora::crud::codec_detail {
namespace {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

json::value field_to_json(const std::int64_t& v) { return json::value(v); }
json::value field_to_json(const std::string& v) { return json::value(v); }
// Money becomes decimal text, not a number: Cents{1250} gives "12.50", which the Cents overload of
// field_from_json parses back to 1250.
json::value field_to_json(const Cents& v) { return json::value(format_money_cents(v)); }
json::value field_to_json(const bool& v) { return json::value(v); }
json::value field_to_json(const double& v) { return json::value(v); }
json::value field_to_json(const json::value& v) { return v; }
json::value field_to_json(const Blob& v) {
  json::array out;
  // The cast gives each byte the signed integer kind; a uint8_t put in as it is would become an
  // unsigned JSON number, which as_int64 in the Blob reader does not accept.
  for (auto b : v) out.emplace_back(static_cast<std::int64_t>(b));
  return json::value(std::move(out));
}
// Must stay below the plain overloads: for a type such as std::int64_t the inner call finds just
// the overloads declared before this template.
template <class T>
json::value field_to_json(const std::optional<T>& v) {
  return v ? field_to_json(*v) : json::value(nullptr);
}

// The JSON form of a column (as column_value_to_json reads it) into a field.
bool field_from_json(const json::value& j, std::int64_t& out) {
  // Tests the exact JSON kind and converts nothing, so a double or an unsigned number is refused.
  // A refusal leaves the field as it was, and read_field turns it into a record mismatch.
  if (!j.is_int64()) return false;
  out = j.get_int64();
  return true;
}

bool field_from_json(const json::value& j, std::string& out) {
  if (!j.is_string()) return false;
  out = std::string(j.get_string());
  return true;
}

bool field_from_json(const json::value& j, Cents& out) {
  if (!j.is_string()) return false;
  auto cents = parse_decimal_cents(j.get_string());
  if (!cents) return false;
  out = Cents{*cents};
  return true;
}

bool field_from_json(const json::value& j, bool& out) {
  if (!j.is_bool()) return false;
  out = j.get_bool();
  return true;
}

bool field_from_json(const json::value& j, double& out) {
  if (!j.is_double()) return false;
  out = j.get_double();
  return true;
}

// Takes every JSON value, null included, so this overload cannot cause a mismatch.
bool field_from_json(const json::value& j, json::value& out) {
  out = j;
  return true;
}

bool field_from_json(const json::value& j, Blob& out) {
  if (!j.is_array()) return false;
  // Cleared first, or bytes already in the field would stay in front of the ones read.
  out.clear();
  for (const auto& b : j.get_array()) out.push_back(static_cast<std::uint8_t>(b.as_int64()));
  return true;
}

template <class T>
bool field_from_json(const json::value& j, std::optional<T>& out) {
  // Null is handled before the inner type sees it, so an optional JSON field reads a JSON null as
  // unset, not as a value holding null.
  if (j.is_null()) {
    out.reset();
    return true;
  }
  // Parsed into a local first: if the inner type refuses the value, the optional keeps what it
  // held.
  T value{};
  if (!field_from_json(j, value)) return false;
  out = std::move(value);
  return true;
}

// The cells the direct reads take, from a copied row or from the statement
// (same values, same failure texts). Money cells not stored as integers
// (whose failure the copied row words) are read from a copied row.
// A copied row has no names: the column's own is the one its statement gave.
Result<std::int64_t> integer_cell(const SchemaColumn& c, const SqlRow& row, std::size_t pos) {
  return read_integer_column(row, pos, c.name);
}
Result<std::int64_t> integer_cell(const SchemaColumn&, const StatementRow& row, std::size_t pos) {
  return row.integer(pos);
}
Result<std::string> text_cell(const SchemaColumn& c, const SqlRow& row, std::size_t pos) {
  return read_text_column(row, pos, c.name);
}
// Gives a view into the statement's current row, valid only until the statement moves on.
// read_plain_field assigns it to a std::string at once, which copies the characters.
Result<std::string_view> text_cell(const SchemaColumn&, const StatementRow& row, std::size_t pos) {
  return row.text(pos);
}
Result<bool> boolean_cell(const SchemaColumn& c, const SqlRow& row, std::size_t pos) {
  return read_boolean_column(row, pos, c.name);
}
Result<bool> boolean_cell(const SchemaColumn&, const StatementRow& row, std::size_t pos) { return row.boolean(pos); }
Result<double> real_cell(const SchemaColumn& c, const SqlRow& row, std::size_t pos) {
  return read_real_column(row, pos, c.name);
}
Result<double> real_cell(const SchemaColumn&, const StatementRow& row, std::size_t pos) { return row.real(pos); }
bool null_cell(const SqlRow& row, std::size_t pos) { return is_null(row[pos]); }
bool null_cell(const StatementRow& row, std::size_t pos) { return row.is_null(pos); }

// A column whose JSON form is the field's own type, read straight into the
// field (same value, same errors as through the JSON form); false for the
// other pairs, which take the JSON form.
template <class T, class Row>
bool read_plain_field(const SchemaColumn& column, const Row& row, std::size_t pos, T& out, Result<void>& status) {
  // Ends a direct read. It answers true for a failed read too, because the error is then in the
  // status; false would send the field on to the JSON form. Field types without a direct read,
  // such as Blob, leave it unused.
  [[maybe_unused]] auto take = [&](auto read) {
    if (!read) {
      status = std::move(read).error();
    } else {
      out = std::move(*read);
    }
    return true;
  };
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (column.kind == ColumnKind::Integer) return take(integer_cell(column, row, pos));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (column.kind == ColumnKind::Text) return take(text_cell(column, row, pos));
    if constexpr (std::is_same_v<Row, SqlRow>) {
      if (column.kind == ColumnKind::Money) return take(read_cents_column_as_decimal(row, pos));
      if (column.kind == ColumnKind::Decimal) return take(read_numeric_column_as_decimal(row, pos));
    } else if (column.kind == ColumnKind::Money) {
      auto cents = row.stored_integer(pos);
      // False here means "not handled", not "failed". The StatementCells overload of read_field
      // then takes the copied row, where the SqlRow branch above reads the same Money cell with
      // read_cents_column_as_decimal and gives its value or its error.
      if (!cents) return false;
      out = format_money_cents(Cents{*cents});
      return true;
    } else if (column.kind == ColumnKind::Decimal) {
      return take(numeric_value_as_decimal(row.value(pos), pos));
    }
  } else if constexpr (std::is_same_v<T, Cents>) {
    if constexpr (std::is_same_v<Row, SqlRow>) {
      if (column.kind == ColumnKind::Money) return take(read_cents_column(row, pos));
    } else if (column.kind == ColumnKind::Money) {
      auto cents = row.stored_integer(pos);
      if (!cents) return false;
      out = Cents{*cents};
      return true;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (column.kind == ColumnKind::Boolean) return take(boolean_cell(column, row, pos));
  } else if constexpr (std::is_same_v<T, double>) {
    if (column.kind == ColumnKind::Real) return take(real_cell(column, row, pos));
  }
  return false;
}

template <class F, class Row>
bool read_field_directly(const SchemaColumn& column, const Row& row, std::size_t pos, F& out,
                         Result<void>& status) {
  // A position past the end of the row is left to the general conversion, which reports it; Json
  // columns go that way for every field type.
  if (pos >= row.size() || column.kind == ColumnKind::Json) return false;
  // Counts as null only where the column allows it. A NULL in another column goes on to the typed
  // read, so that its error names the column and the wrong cell type.
  const bool null = column.nullable && null_cell(row, pos);
  if constexpr (is_optional<F>::value) {
    if (null) {
      out.reset();
      return true;
    }
    typename F::value_type value{};
    if (!read_plain_field(column, row, pos, value, status)) return false;
    // On a failed read the optional keeps its old value, yet the field counts as handled because
    // the status carries the error.
    if (status) out = std::move(value);
    return true;
  } else {
    // A plain field has no unset state, so the JSON route decides whether its type accepts a null.
    if (null) return false;
    return read_plain_field(column, row, pos, out, status);
  }
}

// A field whose column value is plain, converted without its JSON form
// (same value, same errors as through it); false for the other pairs, which
// take the JSON form. A Cents field's money text parses back to its cents for
// every int64, so the cents are the value.
template <class T>
bool write_plain_field(const SchemaColumn& column, const T& field, SqlValue& out, Result<void>& status) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (column.kind != ColumnKind::Integer) return false;
    out = field;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (column.kind != ColumnKind::Text) return false;
    // Unlike the integer, money and boolean branches, text can be refused by its column, so this
    // one may set the status.
    auto value = text_column_value(column, field);
    if (!value) {
      status = std::move(value).error();
    } else {
      out = std::move(*value);
    }
  } else if constexpr (std::is_same_v<T, Cents>) {
    if (column.kind != ColumnKind::Money) return false;
    out = field.value;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (column.kind != ColumnKind::Boolean) return false;
    out = std::int64_t{field ? 1 : 0};
  } else {
    // Double, JSON and Blob fields end here and are written through their JSON form, although a
    // double does have a direct read.
    return false;
  }
  return true;
}

// An unset optional is null in a nullable column of any kind; in another
// column its failure (or a Json column's "null") comes from the JSON form.
template <class F>
bool write_field_directly(const SchemaColumn& column, const F& field, SqlValue& out, Result<void>& status) {
  if constexpr (is_optional<F>::value) {
    if (field) return write_plain_field(column, *field, out, status);
    if (!column.nullable) return false;
    out = SqlValue{};
    return true;
  } else {
    return write_plain_field(column, field, out, status);
  }
}

}  // namespace

template <class F>
void read_field(const SchemaTable& table, StatementCells& row, std::size_t pos, F& out, Result<void>& status) {
  if (!status) return;
  if (read_field_directly(table.columns[pos], row.cells(), pos, out, status)) return;
  // The copy is made on the first field that needs it and kept in StatementCells, so several such
  // fields in one row share it. The SqlRow overload tries its own direct read again before using
  // JSON.
  read_field(table, row.copied(), pos, out, status);
}

template <class F>
void read_field(const SchemaTable& table, const SqlRow& row, std::size_t pos, F& out, Result<void>& status) {
  if (!status) return;
  if (read_field_directly(table.columns[pos], row, pos, out, status)) return;
  // Two failures are told apart below. A cell that does not fit its column gives the conversion's
  // own error; a value that fits the column but not the member gives a mismatch, as when an int64
  // member stands over a Text column and its JSON string fails is_int64.
  auto value = column_value_to_json(table.columns[pos], row, pos);
  if (!value) {
    status = std::move(value).error();
  } else if (!field_from_json(*value, out)) {
    status = record_mismatch(table.name, table.columns[pos].name);
  }
}

template <class F>
void write_field_through_json(const SchemaColumn& column, const F& field, SqlValue& out, Result<void>& status) {
  if (!status) return;
  auto value = json_to_column_value(column, field_to_json(field));
  if (!value) {
    status = std::move(value).error();
    return;
  }
  // Reached only on success, so a failed conversion leaves the output value untouched.
  out = std::move(*value);
}

template <class F>
void write_field(const SchemaColumn& column, const F& field, SqlValue& out, Result<void>& status) {
  if (!status) return;
  if (write_field_directly(column, field, out, status)) return;
  write_field_through_json(column, field, out, status);
}

template <class F>
void append_present_field(const SchemaColumn& column, std::size_t pos, const F& field, ColumnValues& out,
                          Result<void>& status) {
  if (!status) return;
  SqlValue value;
  if constexpr (is_optional<F>::value) {
    // Removes one optional layer. An unset field adds no pair. A three-state field set to null
    // passes an unset inner optional to write_field, which gives a NULL value in a nullable
    // column, so "leave alone" and "set to null" stay distinct.
    if (!field) return;
    write_field(column, *field, value, status);
  } else {
    write_field(column, field, value, status);
  }
  // A failed field adds no pair, but pairs from earlier fields remain in the list; encode_pairs
  // drops them by returning the error.
  if (status) out.push_back(ColumnValue{pos, std::move(value)});
}

// Every field type of the records: a row holds plain and optional fields, a
// change set or patch also three-state ones.
#define VELMORA_FIELD_ROUTINES(T)                                                                               \
  template void read_field(const SchemaTable&, const SqlRow&, std::size_t, T&, Result<void>&);                 \
  template void read_field(const SchemaTable&, const SqlRow&, std::size_t, std::optional<T>&, Result<void>&);  \
  template void read_field(const SchemaTable&, StatementCells&, std::size_t, T&, Result<void>&);               \
  template void read_field(const SchemaTable&, StatementCells&, std::size_t, std::optional<T>&, Result<void>&); \
  template void write_field(const SchemaColumn&, const T&, SqlValue&, Result<void>&);                          \
  template void write_field(const SchemaColumn&, const std::optional<T>&, SqlValue&, Result<void>&);           \
  template void write_field_through_json(const SchemaColumn&, const T&, SqlValue&, Result<void>&);             \
  template void write_field_through_json(const SchemaColumn&, const std::optional<T>&, SqlValue&,              \
                                         Result<void>&);                                                       \
  template void append_present_field(const SchemaColumn&, std::size_t, const T&, ColumnValues&, Result<void>&); \
  template void append_present_field(const SchemaColumn&, std::size_t, const std::optional<T>&, ColumnValues&, \
                                     Result<void>&);                                                           \
  template void append_present_field(const SchemaColumn&, std::size_t, const Tristate<T>&, ColumnValues&,      \
                                     Result<void>&);
// The instantiations must follow the template definitions above. A record with a field type not
// listed here still compiles against the header and fails at link time.
VELMORA_FIELD_ROUTINES(std::int64_t)
VELMORA_FIELD_ROUTINES(std::string)
VELMORA_FIELD_ROUTINES(Cents)
VELMORA_FIELD_ROUTINES(bool)
VELMORA_FIELD_ROUTINES(double)
VELMORA_FIELD_ROUTINES(json::value)
VELMORA_FIELD_ROUTINES(Blob)
#undef VELMORA_FIELD_ROUTINES

void sort_by_column(ColumnValues& pairs) {
  // Members are mostly declared in column order: nothing to move then.
  auto before = [](const ColumnValue& a, const ColumnValue& b) { return a.column < b.column; };
  if (std::is_sorted(pairs.begin(), pairs.end(), before)) return;
  std::stable_sort(pairs.begin(), pairs.end(), before);
}

AppError unreadable_cell(const AppError& error, std::string record, const SchemaTable& table, const StatementRow& row,
                         std::size_t pos) {
  // Reads the failing cell again, so the statement must still stand on the row that was being
  // decoded.
  auto cell = stored_cell_text(row.value(pos));
  // Prefers the error's detail and falls back to its message when there is none.
  return unreadable_stored_field(error.detail.value_or(error.message),
                                 {std::move(record), table.columns[pos].name, cell.text, cell.stored_class});
}

AppError record_mismatch(std::string_view table, std::string_view member) {
  return db_unavailable(fmt::format("record field {}.{} does not fit the table", table, member));
}

// The columns span must be at least as long as names. On a missing name the positions before it
// are already written, which is why member_columns clears its cached table before this call and
// sets it again only after success.
Result<void> resolve_member_columns(const SchemaTable& table, std::span<const std::string_view> names,
                                    std::span<std::size_t> columns) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto pos = column_position_by_name(table, names[i]);
    if (!pos) return record_mismatch(table.name, names[i]);
    columns[i] = *pos;
  }
  return {};
}

}  // namespace velmora::crud::codec_detail
