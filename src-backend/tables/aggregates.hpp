#pragma once

// Count and sums of integer columns over the rows a filter matches, in one
// statement; the sums in 128 bits.

#include <cstdint>
#include <vector>

#include "base/money.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::crud {

struct CountAndSums {
  std::int64_t count = 0;
  std::vector<WideAmount> sums;  // in the order of the columns asked for
};

// "{table}.{column}: sum requires integer storage" for a column neither
// Integer nor Money; a stored value of another type fails the read.
Result<CountAndSums> count_and_sum_columns(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                           const std::vector<std::size_t>& columns);

}  // namespace velmora::crud
