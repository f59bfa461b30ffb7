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
    items.push_back(fmt::format("COALESCE(SUM({}),0)", ref));
    items.push_back(
        fmt::format("COALESCE(SUM(CASE WHEN typeof({}) NOT IN ('integer','null') THEN 1 ELSE 0 END),0)", ref));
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
  for (std::size_t i = 0; i < columns.size(); ++i) {
    VELMORA_ASSIGN_OR_RETURN(auto odd, read_integer_column(rows.at(0), 2 * i + 2));
    if (odd != 0) return db_unavailable("sum encountered a non-integer value");
    VELMORA_ASSIGN_OR_RETURN(auto sum, read_integer_column(rows.at(0), 2 * i + 1));
    out.sums.push_back(sum);
  }
  return out;
}

}  // namespace velmora::crud
