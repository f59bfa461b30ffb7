#include "tables/aggregates.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tables/column_value.hpp"
#include "tables/statement.hpp"

namespace velmora::crud {

Result<CountAndSums> count_and_sum_columns(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                           const std::vector<std::size_t>& columns) {
  std::vector<std::string> items{"COUNT(*)"};
  for (auto column : columns) {
    const auto& c = table.columns.at(column);
    if (c.kind != ColumnKind::Integer && c.kind != ColumnKind::Money)
      return invalid_input(fmt::format("{}.{}: sum requires integer storage", table.name, c.name));
    const std::string ref = fmt::format("r.{}", quote_identifier(c.name));
    // Each value as its high and low 32 bits, whose sums cannot overflow; the
    // shifts would read any other type as a number, so those are counted.
    items.push_back(fmt::format("COALESCE(SUM({0} >> 32),0),COALESCE(SUM({0} & 4294967295),0),"
                                "COUNT(CASE WHEN typeof({0}) NOT IN ('integer','null') THEN 1 END)",
                                ref));
  }
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto scope, scope_condition(ctx, table, "r", params));
  VELMORA_ASSIGN_OR_RETURN(auto where, compile_filter(ctx, table, "r", filter, params));
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_all(ctx.db,
                                                fmt::format("SELECT {} FROM {} AS r WHERE ({}) AND ({})",
                                                            fmt::join(items, ","), quote_identifier(table.name), scope,
                                                            where),
                                                params));
  CountAndSums out;
  VELMORA_ASSIGN_OR_RETURN(out.count, read_integer_column(rows.at(0), 0));
  const auto& row = rows.at(0);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto* high = std::get_if<std::int64_t>(&row.at(1 + 3 * i));
    const auto* low = std::get_if<std::int64_t>(&row.at(2 + 3 * i));
    const auto* odd = std::get_if<std::int64_t>(&row.at(3 + 3 * i));
    if (!high || !low || !odd || *odd != 0) return db_unavailable("sum encountered a non-integer value");
    out.sums.push_back(WideAmount{*high} * (WideAmount{1} << 32) + *low);
  }
  return out;
}

}  // namespace velmora::crud
