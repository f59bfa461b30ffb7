#pragma once

// Pieces of UPDATE and INSERT statements: each walks its input in order and
// yields one item per input item (retain_changed_values drops items).

#include <string>
#include <utility>
#include <vector>

#include "tables/schema_model.hpp"
#include "tables/sql_value.hpp"

namespace velmora::crud {

// (column, placeholder) for each patch value, bound once.
using BoundColumns = std::vector<std::pair<std::size_t, std::string>>;
BoundColumns bind_patch_values(const ColumnValues& patch, Params& params);

// "r.{column} IS NOT {placeholder}" per bound column.
std::vector<std::string> collect_change_guards(const SchemaTable& table, const BoundColumns& bound);
// "{column}={placeholder}" per bound column.
std::vector<std::string> collect_bound_assignments(const SchemaTable& table, const BoundColumns& bound);
// "{column}={placeholder}", binding each value.
std::vector<std::string> collect_column_assignments(const SchemaTable& table, const ColumnValues& values,
                                                    Params& params);
// One placeholder per value, binding each.
std::vector<std::string> bind_values(const ColumnValues& values, Params& params);

// The row's values at the positions.
SqlRow collect_values_by_index(const std::vector<std::size_t>& positions, const SqlRow& row);

// The patch pairs whose value differs from the stored row's at their column.
ColumnValues retain_changed_values(ColumnValues patch, const SqlRow& stored);

// The key values with the changes of the same positions applied, from `first`.
ColumnValues pair_key_values_with_changes(const SqlRow& key, std::size_t first, const ColumnValues& changes);

std::string join_texts(const std::vector<std::string>& items, std::string_view separator);

}  // namespace velmora::crud
