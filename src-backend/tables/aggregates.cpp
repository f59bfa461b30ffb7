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
    // SUM answers a real as soon as one value is neither integer nor NULL.
    items.push_back(fmt::format("COALESCE(SUM({}),0)", ref));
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
    const auto* sum = std::get_if<std::int64_t>(&rows.at(0).at(i + 1));
    if (!sum) return db_unavailable("sum encountered a non-integer value");
    out.sums.push_back(*sum);
  }
  return out;
}

}  // namespace velmora::crud
