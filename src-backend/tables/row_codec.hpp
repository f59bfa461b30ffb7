#pragma once

// Row codecs generic over record declarations: a record described with
// Boost.Describe whose member names are column names and which names its
// table (`static constexpr std::string_view table_name`). Every field goes
// through its JSON form and the one column conversion, both ways.

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "tables/column_value.hpp"
#include "tables/row_routines.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::crud {

// A field of a change set or patch for a nullable column: absent, null or a value.
template <class T>
using Tristate = std::optional<std::optional<T>>;

template <class R>
concept TableRecord = boost::describe::has_describe_members<R>::value && requires { R::table_name; };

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

}  // namespace codec_detail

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
Result<R> decode_row(const SqlRow& row) {
  const SchemaTable& table = record_table<R>();
  R record{};
  std::optional<AppError> failure;
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto D) {
    if (failure) return;
    auto pos = column_position_by_name(table, D.name);
    if (!pos) {
      failure = codec_detail::record_mismatch(table.name, D.name);
      return;
    }
    auto value = column_value_to_json(table.columns[*pos], row, *pos);
    if (!value) {
      failure = std::move(value).error();
      return;
    }
    if (!codec_detail::field_from_json(*value, record.*D.pointer)) failure = codec_detail::record_mismatch(table.name, D.name);
  });
  if (failure) return std::move(*failure);
  return record;
}

// encode_<T>_row: one value per column, in column order.
template <TableRecord R>
Result<SqlRow> encode_row(const R& record) {
  const SchemaTable& table = record_table<R>();
  SqlRow out(table.columns.size());
  std::vector<bool> filled(table.columns.size(), false);
  std::optional<AppError> failure;
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto D) {
    if (failure) return;
    auto pos = column_position_by_name(table, D.name);
    if (!pos) {
      failure = codec_detail::record_mismatch(table.name, D.name);
      return;
    }
    auto value = json_to_column_value(table.columns[*pos], codec_detail::field_to_json(record.*D.pointer));
    if (!value) {
      failure = std::move(value).error();
      return;
    }
    out[*pos] = std::move(*value);
    filled[*pos] = true;
  });
  if (failure) return std::move(*failure);
  for (std::size_t i = 0; i < filled.size(); ++i) {
    if (!filled[i]) return codec_detail::record_mismatch(table.name, table.columns[i].name);
  }
  return out;
}

// encode_<T>_changes, encode_<T>_patch, encode_<T>_key: the present fields as
// (column, value) pairs in ascending column order. A plain field is always
// present; an optional field when set; a Tristate field when set (null or value).
template <TableRecord C>
Result<ColumnValues> encode_pairs(C record) {
  const SchemaTable& table = record_table<C>();
  ColumnValues out;
  std::optional<AppError> failure;
  boost::mp11::mp_for_each<boost::describe::describe_members<C, boost::describe::mod_public>>([&](auto D) {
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
    auto pos = column_position_by_name(table, D.name);
    if (!pos) {
      failure = codec_detail::record_mismatch(table.name, D.name);
      return;
    }
    auto converted = json_to_column_value(table.columns[*pos], value);
    if (!converted) {
      failure = std::move(converted).error();
      return;
    }
    out.push_back(ColumnValue{*pos, std::move(*converted)});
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

// Named entry points of one table over its declared records
// <table>_Row, <table>_Changes, <table>_Patch and <table>_Key.
#define VELMORA_ROW_CODECS(table)                                                                      \
  inline ::velmora::Result<table##_Row> decode_##table##_row(const ::velmora::crud::SqlRow& row) {    \
    return ::velmora::crud::decode_row<table##_Row>(row);                                              \
  }                                                                                                    \
  inline ::velmora::Result<::velmora::crud::SqlRow> encode_##table##_row(const table##_Row& record) { \
    return ::velmora::crud::encode_row(record);                                                        \
  }
#define VELMORA_CHANGES_CODEC(table)                                                                   \
  inline ::velmora::Result<::velmora::crud::ColumnValues> encode_##table##_changes(table##_Changes c) { \
    return ::velmora::crud::encode_pairs(std::move(c));                                                \
  }                                                                                                    \
  inline ::velmora::Result<table##_Row> insert_##table##_row(::velmora::crud::CrudContext& ctx,       \
                                                              table##_Changes c) {                     \
    return ::velmora::crud::insert_record<table##_Row>(ctx, std::move(c));                            \
  }
#define VELMORA_PATCH_CODEC(table)                                                                     \
  inline ::velmora::Result<::velmora::crud::ColumnValues> encode_##table##_patch(table##_Patch p) {   \
    return ::velmora::crud::encode_pairs(std::move(p));                                                \
  }                                                                                                    \
  inline ::velmora::Result<std::uint64_t> update_##table##_rows(                                       \
      ::velmora::crud::CrudContext& ctx, const ::velmora::crud::FilterNode& filter, table##_Patch p) { \
    return ::velmora::crud::update_records(ctx, filter, std::move(p));                                \
  }
#define VELMORA_KEY_CODEC(table)                                                                       \
  inline ::velmora::Result<::velmora::crud::ColumnValues> encode_##table##_key(table##_Key k) {       \
    return ::velmora::crud::encode_pairs(std::move(k));                                                \
  }                                                                                                    \
  inline ::velmora::Result<std::optional<table##_Row>> get_##table##_row(::velmora::crud::CrudContext& ctx, \
                                                                          table##_Key k) {             \
    return ::velmora::crud::get_record<table##_Row>(ctx, std::move(k));                               \
  }
#define VELMORA_KEY_PATCH_CODEC(table)                                                                 \
  inline ::velmora::Result<std::optional<table##_Row>> update_##table##_row(                           \
      ::velmora::crud::CrudContext& ctx, table##_Key k, table##_Patch p) {                             \
    return ::velmora::crud::update_record<table##_Row>(ctx, std::move(k), std::move(p));              \
  }
#define VELMORA_QUERY_ROWS(table)                                                                      \
  inline ::velmora::Result<std::vector<table##_Row>> query_##table##_rows(                             \
      ::velmora::crud::CrudContext& ctx, const ::velmora::crud::RowQuery& query) {                     \
    return ::velmora::crud::query_records<table##_Row>(ctx, query);                                   \
  }
