#pragma once

// Count and sums of integer columns over the rows a filter matches, and the
// rows that lead their group, each in one statement; the sums in 128 bits.

#include <cstdint>
#include <vector>

#include "base/money.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/sql_value.hpp"

namespace velmora::crud {

struct CountAndSums {
  std::int64_t count = 0;
  std::vector<WideAmount> sums;  // in the order of the columns asked for
};

// "{table}.{column}: sum requires integer storage" for a column neither
// Integer nor Money; a stored value of another type fails the read.
Result<CountAndSums> count_and_sum_columns(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                           const std::vector<std::size_t>& columns);

// The order rows rank in: a row meeting a condition ranks above one that does
// not, the conditions in turn, then the greater value of each column in turn.
// Ranked columns hold no NULL; the last one tells apart the rows of a group.
// The conditions' values are written into the statement (texts and integers
// only), so an index on the same expressions can serve the ranking.
struct RowRanking {
  std::vector<FilterNode> conditions;
  std::vector<std::size_t> columns;
};

struct GroupLeaders {
  std::int64_t count = 0;
  SqlValue value;  // NULL without a leader
};

// The rows `filter` matches that no row of the caller's tenant with the same
// `group` values outranks (whether the filter matches that row or not): how
// many, and the `value` column of the one with the least `least` column. One
// statement: for each matched row, its group's first row in ranking order,
// read from an index on the group columns and then the ranking's keys where
// there is one. A ranking without columns is INVALID_INPUT.
Result<GroupLeaders> count_group_leaders(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                         const std::vector<std::size_t>& group, const RowRanking& ranking,
                                         std::size_t least, std::size_t value);

}  // namespace velmora::crud
