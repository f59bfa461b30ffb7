#pragma once

// Row codecs generic over record declarations: a record described with
// Boost.Describe whose member names are column names and which names its
// table (`static constexpr std::string_view table_name`). Every field goes
// through its JSON form and the one column conversion, both ways.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "tables/column_value.hpp"
#include "tables/row_routines.hpp"
#include "tables/shop_schema.hpp"
#include "tables/table_record.hpp"

namespace velmora::crud {

namespace codec_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

inline json::value field_to_json(const std::int64_t& v) { return json::value(v); }
inline json::value field_to_json(const std::string& v) { return json::value(v); }
inline json::value field_to_json(const bool& v) { return json::value(v); }
inline json::value field_to_json(const double& v) { return json::value(v); }
inline json::value field_to_json(const json::value& v) { return v; }
inline json::value field_to_json(const Blob& v) {
  json::array out;
  for (auto b : v) out.emplace_back(static_cast<std::int64_t>(b));
  return json::value(std::move(out));
}
template <class T>
json::value field_to_json(const std::optional<T>& v) {
  return v ? field_to_json(*v) : json::value(nullptr);
}

// JSON form of a column (as read by column_value_to_json) into a field.
bool field_from_json(const json::value& j, std::int64_t& out);
bool field_from_json(const json::value& j, std::string& out);
bool field_from_json(const json::value& j, bool& out);
bool field_from_json(const json::value& j, double& out);
bool field_from_json(const json::value& j, json::value& out);
bool field_from_json(const json::value& j, Blob& out);
template <class T>
bool field_from_json(const json::value& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!field_from_json(j, value)) return false;
  out = std::move(value);
  return true;
}

AppError record_mismatch(std::string_view table, std::string_view member);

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

}  // namespace codec_detail

template <TableRecord R>
Result<R> decode_row(const SqlRow& row) {
  const SchemaTable& table = record_table<R>();
  VELMORA_ASSIGN_OR_RETURN(auto columns, codec_detail::member_columns<R>(table));
  R record{};
  std::optional<AppError> failure;
  std::size_t member = 0;
  boost::mp11::mp_for_each<codec_detail::described_members<R>>([&](auto D) {
    const std::size_t pos = columns[member++];
    if (failure) return;
    auto value = column_value_to_json(table.columns[pos], row, pos);
    if (!value) {
      failure = std::move(value).error();
      return;
    }
    if (!codec_detail::field_from_json(*value, record.*D.pointer)) failure = codec_detail::record_mismatch(table.name, D.name);
  });
  if (failure) return std::move(*failure);
  return record;
}

template <TableRecord R>
Result<SqlRow> encode_row(const R& record) {
  const SchemaTable& table = record_table<R>();
  VELMORA_ASSIGN_OR_RETURN(auto columns, codec_detail::member_columns<R>(table));
  SqlRow out(table.columns.size());
  std::vector<bool> filled(table.columns.size(), false);
  std::optional<AppError> failure;
  std::size_t member = 0;
  boost::mp11::mp_for_each<codec_detail::described_members<R>>([&](auto D) {
    const std::size_t pos = columns[member++];
    if (failure) return;
    auto value = json_to_column_value(table.columns[pos], codec_detail::field_to_json(record.*D.pointer));
    if (!value) {
      failure = std::move(value).error();
      return;
    }
    out[pos] = std::move(*value);
    filled[pos] = true;
  });
  if (failure) return std::move(*failure);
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
  std::optional<AppError> failure;
  std::size_t member = 0;
  boost::mp11::mp_for_each<codec_detail::described_members<C>>([&](auto D) {
    const std::size_t pos = columns[member++];
    if (failure) return;
    const auto& field = record.*D.pointer;
    using F = std::remove_cvref_t<decltype(field)>;
    json::value value;
    if constexpr (codec_detail::is_optional<F>::value) {
      if (!field) return;
      value = codec_detail::field_to_json(*field);
    } else {
      value = codec_detail::field_to_json(field);
    }
    auto converted = json_to_column_value(table.columns[pos], value);
    if (!converted) {
      failure = std::move(converted).error();
      return;
    }
    out.push_back(ColumnValue{pos, std::move(*converted)});
  });
  if (failure) return std::move(*failure);
  std::stable_sort(out.begin(), out.end(), [](const ColumnValue& a, const ColumnValue& b) { return a.column < b.column; });
  return out;
}

// Typed routines over the generic ones.
template <TableRecord R>
Result<std::vector<R>> query_records(CrudContext& ctx, const RowQuery& query) {
  std::vector<R> out;
  VELMORA_TRY(query_rows(ctx, record_table<R>(), query, [&](const SqlRow& row) -> Result<void> {
    VELMORA_ASSIGN_OR_RETURN(auto record, decode_row<R>(row));
    out.push_back(std::move(record));
    return {};
  }));
  return out;
}

template <TableRecord R>
Result<std::optional<R>> decode_optional_row(Result<std::optional<SqlRow>> row) {
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<R>{};
  VELMORA_ASSIGN_OR_RETURN(auto record, decode_row<R>(**row));
  return std::optional<R>(std::move(record));
}

template <TableRecord R, TableRecord K>
Result<std::optional<R>> get_record(CrudContext& ctx, K key) {
  VELMORA_ASSIGN_OR_RETURN(auto pairs, encode_pairs(std::move(key)));
  return decode_optional_row<R>(get_row_by_key(ctx, record_table<R>(), pairs));
}

template <TableRecord R, TableRecord C>
Result<R> insert_record(CrudContext& ctx, C changes) {
  VELMORA_ASSIGN_OR_RETURN(auto pairs, encode_pairs(std::move(changes)));
  VELMORA_ASSIGN_OR_RETURN(auto row, insert_row(ctx, record_table<R>(), std::move(pairs)));
  return decode_row<R>(row);
}

template <TableRecord R, TableRecord K, TableRecord P>
Result<std::optional<R>> update_record(CrudContext& ctx, K key, P patch) {
  VELMORA_ASSIGN_OR_RETURN(auto key_pairs, encode_pairs(std::move(key)));
  VELMORA_ASSIGN_OR_RETURN(auto patch_pairs, encode_pairs(std::move(patch)));
  return decode_optional_row<R>(update_row(ctx, record_table<R>(), key_pairs, std::move(patch_pairs)));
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
