/*
 * Builds the column and value pieces of write statements, and trims or completes the value lists
 * behind them. Binding a patch once yields placeholders that both the assignments and the change
 * guards can use. The binding functions append to the caller's params, so the order of calls fixes
 * the placeholder numbers.
 */
#include "tables/statement_fragments.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::crud {

BoundColumns bind_patch_values(const ColumnValues& patch, Params& params) {
  BoundColumns out;
  for (const auto& cv : patch) out.emplace_back(cv.column, push_bind_param(params, cv.value));
  return out;
}

std::vector<std::string> collect_change_guards(const SchemaTable& table, const BoundColumns& bound) {
  std::vector<std::string> out;
  // IS NOT also compares nulls, where <> would give null. The statement must alias its table as r,
  // and a position outside the table makes at() throw.
  for (const auto& [column, holder] : bound)
    out.push_back(fmt::format("r.{} IS NOT {}", quote_identifier(table.columns.at(column).name), holder));
  return out;
}

std::vector<std::string> collect_bound_assignments(const SchemaTable& table, const BoundColumns& bound) {
  std::vector<std::string> out;
  // No r. prefix here: SQLite's SET takes bare column names on its left side.
  for (const auto& [column, holder] : bound)
    out.push_back(fmt::format("{}={}", quote_identifier(table.columns.at(column).name), holder));
  return out;
}

std::vector<std::string> collect_column_assignments(const SchemaTable& table, const ColumnValues& values,
                                                    Params& params) {
  return collect_bound_assignments(table, bind_patch_values(values, params));
}

std::vector<std::string> bind_values(const ColumnValues& values, Params& params) {
  std::vector<std::string> out;
  for (const auto& cv : values) out.push_back(push_bind_param(params, cv.value));
  return out;
}

SqlRow collect_values_by_index(const std::vector<std::size_t>& positions, const SqlRow& row) {
  SqlRow out;
  for (auto pos : positions) out.push_back(row.at(pos));
  return out;
}

ColumnValues retain_changed_values(ColumnValues patch, const SqlRow& stored) {
  std::erase_if(patch, [&](const ColumnValue& cv) {
    // A value whose column lies past the end of the stored row is kept.
    return cv.column < stored.size() && same_stored_value(cv.value, stored[cv.column]);
  });
  return patch;
}

ColumnValues pair_key_values_with_changes(const SqlRow& key, std::size_t first, const ColumnValues& changes) {
  ColumnValues out;
  std::size_t position = first;
  for (const auto& value : key) {
    // With first 2, key (7, 8) and a change of column 3 to 9, the result is (2, 7), (3, 9). If a
    // column is changed twice, the first change wins.
    auto it = std::find_if(changes.begin(), changes.end(), [&](const ColumnValue& c) { return c.column == position; });
    out.push_back(ColumnValue{position, it != changes.end() ? it->value : value});
    ++position;
  }
  return out;
}

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace velmora::crud
