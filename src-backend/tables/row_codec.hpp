#pragma once

// Row codecs generic over record declarations: a record described with
// Boost.Describe whose member names are column names and which names its
// table (`static constexpr std::string_view table_name`). A field goes
// through its JSON form and the one column conversion, both ways, except the
// common pairs read and written directly (same values, same errors).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "tables/ordering.hpp"
#include "tables/row_routines.hpp"
#include "tables/shop_schema.hpp"
#include "tables/table_record.hpp"

namespace velmora::crud {

namespace codec_detail {

// Field conversions, compiled once for each field type a record may hold
// (row_codec.cpp): a plain, optional or three-state int64, text, bool,
// double, JSON or blob field. Each does nothing once the status holds an
// error, and leaves its own error there.
// The stored value at the position into the field.
template <class F>
void read_field(const SchemaTable& table, const SqlRow& row, std::size_t pos, F& out, Result<void>& status);
// A statement's current row for the decoders: cells read in place, the
// whole row copied only for a field that takes the general conversion.
class StatementCells {
 public:
  explicit StatementCells(const StatementRow& row) : row_(row) {}
  const StatementRow& cells() const { return row_; }
  const SqlRow& copied() {
    if (!copy_) copy_ = row_.values();
    return *copy_;
  }

 private:
  const StatementRow& row_;
  std::optional<SqlRow> copy_;
};
// The same field from the statement: same value, same errors.
template <class F>
void read_field(const SchemaTable& table, StatementCells& row, std::size_t pos, F& out, Result<void>& status);
// The field as its column's value.
template <class F>
void write_field(const SchemaColumn& column, const F& field, SqlValue& out, Result<void>& status);
// The same through the field's JSON form and json_to_column_value, the route
// write_field takes for the pairs it does not convert directly.
template <class F>
void write_field_through_json(const SchemaColumn& column, const F& field, SqlValue& out, Result<void>& status);
// The field as a (column, value) pair when present: a plain field always, an
// optional field when set, a three-state field when set (null or value).
template <class F>
void append_present_field(const SchemaColumn& column, std::size_t pos, const F& field, ColumnValues& out,
                          Result<void>& status);

AppError record_mismatch(std::string_view table, std::string_view member);

// Pairs in ascending column order, equal columns in their given order.
void sort_by_column(ColumnValues& pairs);

template <class R>
using described_members = boost::describe::describe_members<R, boost::describe::mod_public>;

template <class R>
constexpr auto member_names() {
  return []<template <class...> class L, class... D>(L<D...>) {
    return std::array<std::string_view, sizeof...(D)>{D::name...};
  }(described_members<R>{});
}

// Fills the column position of each name; the first name the table lacks is a mismatch.
Result<void> resolve_member_columns(const SchemaTable& table, std::span<const std::string_view> names,
                                    std::span<std::size_t> columns);

// The column position of each described member of R, in member order:
// resolved once per record type, table and thread, again after another
// registry is installed.
template <TableRecord R>
Result<std::span<const std::size_t>> member_columns(const SchemaTable& table) {
  static constexpr auto names = member_names<R>();
  thread_local std::array<std::size_t, names.size()> columns{};
  thread_local const SchemaTable* resolved_for = nullptr;
  thread_local std::uint64_t resolved_generation = 0;
  const std::uint64_t generation = shop_schema_generation();
  if (resolved_for != &table || resolved_generation != generation) {
    resolved_for = nullptr;
    VELMORA_TRY(resolve_member_columns(table, names, columns));
    resolved_for = &table;
    resolved_generation = generation;
  }
  return std::span<const std::size_t>(columns);
}

// With `failed_at`, the column of the first field that did not read is put there.
template <TableRecord R, class Row>
Result<void> decode_members(Row& row, R& record, std::optional<std::size_t>* failed_at = nullptr) {
  const SchemaTable& table = record_table<R>();
  VELMORA_ASSIGN_OR_RETURN(auto columns, member_columns<R>(table));
  Result<void> status;
  std::size_t member = 0;
  boost::mp11::mp_for_each<described_members<R>>([&](auto D) {
    const std::size_t pos = columns[member++];
    const bool was_read = status.ok();
    read_field(table, row, pos, record.*D.pointer, status);
    if (failed_at && was_read && !status.ok()) *failed_at = pos;
  });
  return status;
}

// The failure of the stored field at `pos` as unreadable_stored_field names it.
AppError unreadable_cell(const AppError& error, std::string record, const SchemaTable& table, const StatementRow& row,
                         std::size_t pos);

}  // namespace codec_detail

// Reads the row into a value-initialised record in place.
template <TableRecord R>
Result<void> decode_row_into(const SqlRow& row, R& record) {
  return codec_detail::decode_members(row, record);
}

// The same from a statement's current row (every column of the table, in order).
template <TableRecord R>
Result<void> decode_row_into(const StatementRow& row, R& record) {
  codec_detail::StatementCells cells(row);
  return codec_detail::decode_members(cells, record);
}

// The same; a field that does not read is named in the error's context with
// `name(record)` (over the members read before it) and its stored value.
template <TableRecord R, class Name>
Result<void> decode_row_naming(const StatementRow& row, R& record, const Name& name) {
  codec_detail::StatementCells cells(row);
  std::optional<std::size_t> failed_at;
  auto decoded = codec_detail::decode_members(cells, record, &failed_at);
  if (decoded.ok() || !failed_at) return decoded;
  return codec_detail::unreadable_cell(decoded.error(), name(std::as_const(record)), record_table<R>(), row, *failed_at);
}

template <TableRecord R>
Result<R> decode_row(const SqlRow& row) {
  R record{};
  VELMORA_TRY(decode_row_into(row, record));
  return record;
}

template <TableRecord R>
Result<SqlRow> encode_row(const R& record) {
  const SchemaTable& table = record_table<R>();
  VELMORA_ASSIGN_OR_RETURN(auto columns, codec_detail::member_columns<R>(table));
  SqlRow out(table.columns.size());
  std::vector<bool> filled(table.columns.size(), false);
  Result<void> status;
  std::size_t member = 0;
  boost::mp11::mp_for_each<codec_detail::described_members<R>>([&](auto D) {
    const std::size_t pos = columns[member++];
    codec_detail::write_field(table.columns[pos], record.*D.pointer, out[pos], status);
    filled[pos] = true;
  });
  if (!status) return std::move(status).error();
  for (std::size_t i = 0; i < filled.size(); ++i) {
    if (!filled[i]) return codec_detail::record_mismatch(table.name, table.columns[i].name);
  }
  return out;
}

template <TableRecord C>
Result<ColumnValues> encode_pairs(C record) {
  const SchemaTable& table = record_table<C>();
  VELMORA_ASSIGN_OR_RETURN(auto columns, codec_detail::member_columns<C>(table));
  ColumnValues out;
  out.reserve(columns.size());
  Result<void> status;
  std::size_t member = 0;
  boost::mp11::mp_for_each<codec_detail::described_members<C>>([&](auto D) {
    const std::size_t pos = columns[member++];
    codec_detail::append_present_field(table.columns[pos], pos, record.*D.pointer, out, status);
  });
  if (!status) return std::move(status).error();
  codec_detail::sort_by_column(out);
  return out;
}

// Typed routines over the generic ones.
// In a write (under the change hooks), a short listing of one table read
// again while no row of it changed is answered from the memo. With a `name`
// (a callable R -> text), a row that does not decode is named as
// decode_row_naming does.
template <TableRecord R, class Name = std::nullptr_t>
Result<std::vector<R>> query_records_naming(CrudContext& ctx, const RowQuery& query, const Name& name = nullptr) {
  const SchemaTable& table = record_table<R>();
  VELMORA_ASSIGN_OR_RETURN(auto listing, prepare_listing(ctx, table, query));
  std::vector<R> out;
  if (listing.matches_nothing) return out;
  const bool keep = listing.one_table && ctx.changes != nullptr;
  std::string memo;
  if (keep) {
    memo = listing_memo_key(typeid(R).name(), listing.sql, listing.params);
    if (const std::any* kept = recall_record(ctx, table, memo)) return std::any_cast<const std::vector<R>&>(*kept);
  }
  // Each row decoded from the statement straight into its place in the list.
  // A listed row of a table others reference may spare an insert its parent probe.
  const bool note = keep && table.referenced;
  const std::vector<std::size_t>& present = table.identity_columns;
  std::vector<SqlRow> keys;
  VELMORA_TRY(run_listing_in_place(ctx, listing, [&](const StatementRow& row) -> Result<void> {
    if (note && keys.size() < kKeptListingRows) keys.push_back(cells_at(row, present));
    if constexpr (std::is_null_pointer_v<Name>) {
      return decode_row_into(row, out.emplace_back());
    } else {
      return decode_row_naming(row, out.emplace_back(), name);
    }
  }));
  if (keep && out.size() <= kKeptListingRows) {
    for (auto& key : keys) note_present_row(ctx, table, present, std::move(key));
    remember_record(ctx, table, std::move(memo), out);
  }
  return out;
}

template <TableRecord R>
Result<std::vector<R>> query_records(CrudContext& ctx, const RowQuery& query) {
  return query_records_naming<R>(ctx, query);
}

template <TableRecord R>
Result<std::optional<R>> decode_optional_row(Result<std::optional<SqlRow>> row) {
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<R>{};
  VELMORA_ASSIGN_OR_RETURN(auto record, decode_row<R>(**row));
  return std::optional<R>(std::move(record));
}

// A row read again while no row changed is answered from the memo.
template <TableRecord R, TableRecord K>
Result<std::optional<R>> get_record(CrudContext& ctx, K key) {
  VELMORA_ASSIGN_OR_RETURN(auto pairs, encode_pairs(std::move(key)));
  std::string memo = record_memo_key(typeid(R).name(), pairs);
  const SchemaTable& table = record_table<R>();
  if (const std::any* kept = recall_record(ctx, table, memo)) return std::any_cast<const std::optional<R>&>(*kept);
  std::optional<R> out;
  std::vector<PresentRow> present;
  VELMORA_TRY(get_row_by_key_in_place(ctx, table, pairs, [&](const StatementRow& row) -> Result<void> {
    if (ctx.changes) present = present_rows_of(ctx, table, row);
    return decode_row_into(row, out.emplace());
  }));
  note_present_rows(ctx, std::move(present));
  remember_record(ctx, table, std::move(memo), out);
  return out;
}

// The row as stored, which a read of it by key in the same write then finds.
template <TableRecord R, TableRecord C>
Result<R> insert_record(CrudContext& ctx, C changes) {
  return insert_checked_record<R>(ctx, std::move(changes), nullptr);
}

template <TableRecord R, TableRecord C>
Result<R> insert_checked_record(CrudContext& ctx, C changes, ReferenceChecks* checked) {
  const SchemaTable& table = record_table<R>();
  VELMORA_ASSIGN_OR_RETURN(auto pairs, encode_pairs(std::move(changes)));
  auto before = mark_before_insert(ctx, table);
  VELMORA_ASSIGN_OR_RETURN(auto row, insert_row(ctx, table, std::move(pairs), checked));
  VELMORA_ASSIGN_OR_RETURN(auto record, decode_row<R>(row));
  remember_inserted_record(ctx, table, before, typeid(R).name(), row, std::optional<R>(record));
  return record;
}

template <TableRecord R, TableRecord K, TableRecord P>
Result<std::optional<R>> update_record(CrudContext& ctx, K key, P patch) {
  VELMORA_ASSIGN_OR_RETURN(auto key_pairs, encode_pairs(std::move(key)));
  // The patch is encoded after the row is found: a key without a row answers none.
  // A row get_record keeps (no row changed since) is the row the update starts from.
  const SchemaTable& table = record_table<R>();
  if (const std::any* kept = recall_record(ctx, table, record_memo_key(typeid(R).name(), key_pairs))) {
    std::optional<R> record = std::any_cast<const std::optional<R>&>(*kept);
    if (!record) return record;
    VELMORA_ASSIGN_OR_RETURN(auto current, encode_row(*record));
    VELMORA_ASSIGN_OR_RETURN(auto patch_pairs, encode_pairs(std::move(patch)));
    VELMORA_ASSIGN_OR_RETURN(auto key_values, complete_primary_key(ctx, table, key_pairs));
    VELMORA_ASSIGN_OR_RETURN(auto after, update_stored_row(ctx, table, key_values, current, std::move(patch_pairs)));
    if (!after) return record;
    return decode_optional_row<R>(std::move(after));
  }
  return decode_optional_row<R>(
      update_row_with(ctx, table, key_pairs, [&] { return encode_pairs(std::move(patch)); }));
}

template <TableRecord P>
Result<std::uint64_t> update_records(CrudContext& ctx, const FilterNode& filter, P patch) {
  VELMORA_ASSIGN_OR_RETURN(auto pairs, encode_pairs(std::move(patch)));
  return update_rows(ctx, record_table<P>(), filter, std::move(pairs));
}

template <TableRecord K>
Result<std::uint64_t> delete_record(CrudContext& ctx, K key) {
  VELMORA_ASSIGN_OR_RETURN(auto pairs, encode_pairs(std::move(key)));
  return delete_row(ctx, record_table<K>(), pairs);
}

}  // namespace velmora::crud
