#pragma once

// What a table's record header needs: three-state fields, typed column
// positions and the declarations of the generic record routines (defined in
// tables/row_codec.hpp, instantiated once per generated table).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>

#include "base/money.hpp"
#include "tables/row_routines.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::crud {

// A field of a change set or patch for a nullable column: absent, null or a value.
template <class T>
using Tristate = std::optional<std::optional<T>>;

template <class R>
concept TableRecord = boost::describe::has_describe_members<R>::value && requires { R::table_name; };

// A column of the table whose row record is Row, by position; it converts to
// the position the engine's filters and sort keys take.
template <class Row>
struct TableColumn {
  std::size_t position;
  constexpr operator std::size_t() const noexcept { return position; }
};

// The descriptor of a record's table: the record's own when it names one,
// else the shop database's.
template <TableRecord R>
const SchemaTable& record_table() {
  if constexpr (requires { R::schema_table(); }) {
    return R::schema_table();
  } else {
    return shop_table(R::table_name);
  }
}

// decode_<T>_row: result column i of the table's columns is field i.
template <TableRecord R>
Result<R> decode_row(const SqlRow& row);
// encode_<T>_row: one value per column, in column order.
template <TableRecord R>
Result<SqlRow> encode_row(const R& record);
// encode_<T>_changes, encode_<T>_patch, encode_<T>_key: the present fields as
// (column, value) pairs in ascending column order. A plain field is always
// present; an optional field when set; a Tristate field when set (null or value).
template <TableRecord C>
Result<ColumnValues> encode_pairs(C record);

// Typed routines over the generic ones.
template <TableRecord R>
Result<std::vector<R>> query_records(CrudContext& ctx, const RowQuery& query);
template <TableRecord R, TableRecord K>
Result<std::optional<R>> get_record(CrudContext& ctx, K key);
template <TableRecord R, TableRecord C>
Result<R> insert_record(CrudContext& ctx, C changes);
template <TableRecord R, TableRecord K, TableRecord P>
Result<std::optional<R>> update_record(CrudContext& ctx, K key, P patch);
template <TableRecord P>
Result<std::uint64_t> update_records(CrudContext& ctx, const FilterNode& filter, P patch);
template <TableRecord K>
Result<std::uint64_t> delete_record(CrudContext& ctx, K key);

// The caller has just read or written `row` inside this transaction: inserts
// sharing `checked` take it as a verified parent and skip its probe.
template <TableRecord R>
Result<void> vouch_for_row(ReferenceChecks& checked, const R& row) {
  VELMORA_ASSIGN_OR_RETURN(auto values, encode_row(row));
  checked.vouch_row(record_table<R>(), std::move(values));
  return {};
}

// The caller has just read the row of R whose `column` holds `value` inside
// this transaction: a reference naming it by that column skips its probe.
template <TableRecord R>
void vouch_for_key(ReferenceChecks& checked, TableColumn<R> column, SqlValue value) {
  checked.note(record_table<R>(), {column.position}, {std::move(value)});
}

// insert_record whose reference checks consult and extend `checked`.
template <TableRecord R, TableRecord C>
Result<R> insert_checked_record(CrudContext& ctx, C changes, ReferenceChecks* checked);
template <TableRecord R, TableRecord C>
Result<R> insert_record(CrudContext& ctx, C changes, ReferenceChecks& checked) {
  return insert_checked_record<R>(ctx, std::move(changes), &checked);
}

// insert_record for a caller that does not read the row back: no RETURNING
// unless a derived table needs the stored keys.
template <TableRecord C>
Result<void> add_record(CrudContext& ctx, C changes, ReferenceChecks* checked = nullptr) {
  VELMORA_ASSIGN_OR_RETURN(auto pairs, encode_pairs(std::move(changes)));
  RowInserter inserter(ctx, record_table<C>(), checked);
  return inserter.add(std::move(pairs));
}

}  // namespace velmora::crud

namespace velmora::rows {
namespace crud = ::velmora::crud;
using crud::Tristate;
}  // namespace velmora::rows
