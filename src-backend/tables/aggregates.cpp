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

namespace {

std::string column_of(const SchemaTable& table, std::string_view alias, std::size_t column) {
  return fmt::format("{}.{}", alias, quote_identifier(table.columns.at(column).name));
}

// A value written into a statement's text: an integer as is, a text quoted.
Result<std::string> sql_literal(const SqlValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  const auto* text = std::get_if<std::string>(&value);
  if (!text || text->find('\0') != std::string::npos)
    return invalid_input("ranking values must be texts or integers");
  std::string out("'");
  for (char c : *text) {
    out.push_back(c);
    if (c == '\'') out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// The condition's SQL with its values written in, so that an index on the
// same expression can serve it (an index never matches a bound value).
Result<std::string> condition_with_values(CrudContext& ctx, const SchemaTable& table, std::string_view alias,
                                          const FilterNode& condition) {
  Params values;
  VELMORA_ASSIGN_OR_RETURN(auto text, compile_filter(ctx, table, alias, condition, values));
  std::string out;
  char quote = 0;  // the quote of the name or text being read, if any
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    }
    if (quote != 0 || c != '?') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    std::size_t number = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && number <= values.size())
      number = number * 10 + static_cast<std::size_t>(text[end++] - '0');
    if (number == 0 || number > values.size()) return invalid_input("ranking condition value is not numbered");
    VELMORA_ASSIGN_OR_RETURN(auto literal, sql_literal(values[number - 1]));
    out += literal;
    i = end;
  }
  return out;
}

// The ranking's keys under the alias, greatest first.
Result<std::string> ranking_order(CrudContext& ctx, const SchemaTable& table, std::string_view alias,
                                  const RowRanking& ranking) {
  std::vector<std::string> keys;
  for (const auto& condition : ranking.conditions) {
    VELMORA_ASSIGN_OR_RETURN(auto text, condition_with_values(ctx, table, alias, condition));
    keys.push_back(fmt::format("({}) IS TRUE DESC", text));
  }
  for (auto column : ranking.columns) keys.push_back(column_of(table, alias, column) + " DESC");
  return fmt::format("{}", fmt::join(keys, ","));
}

}  // namespace

Result<GroupLeaders> count_group_leaders(CrudContext& ctx, const SchemaTable& table, const FilterNode& filter,
                                         const std::vector<std::size_t>& group, const RowRanking& ranking,
                                         std::size_t least, std::size_t value) {
  if (ranking.columns.empty()) return invalid_input("group leaders require a ranking");
  constexpr std::string_view kOuter = "r";
  constexpr std::string_view kPeer = "r_peer";
  Params params;
  VELMORA_ASSIGN_OR_RETURN(auto scope, scope_condition(ctx, table, kOuter, params));
  VELMORA_ASSIGN_OR_RETURN(auto where, compile_filter(ctx, table, kOuter, filter, params));
  VELMORA_ASSIGN_OR_RETURN(auto peer_scope, scope_condition(ctx, table, kPeer, params));
  std::vector<std::string> same_group{fmt::format("({})", peer_scope)};
  for (auto column : group)
    same_group.push_back(fmt::format("{} = {}", column_of(table, kPeer, column), column_of(table, kOuter, column)));
  VELMORA_ASSIGN_OR_RETURN(auto order, ranking_order(ctx, table, kPeer, ranking));
  // A row leads when it is its group's first in ranking order (the last ranked
  // column tells the group's rows apart); a row without peers (a NULL group
  // value) leads alone. SQLite takes a plain column beside MIN() from the row
  // holding the minimum.
  const std::string key = column_of(table, kOuter, ranking.columns.back());
  const std::string sql = fmt::format(
      "SELECT COUNT(*),MIN({0}),{1} FROM {2} AS {3} WHERE ({4}) AND ({5}) AND {6} = COALESCE((SELECT {7} FROM {2} "
      "AS {8} WHERE {9} ORDER BY {10} LIMIT 1),{6})",
      column_of(table, kOuter, least), column_of(table, kOuter, value), quote_identifier(table.name), kOuter, scope,
      where, key, column_of(table, kPeer, ranking.columns.back()), kPeer, fmt::join(same_group, " AND "), order);
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_all(ctx.db, sql, params));
  GroupLeaders out;
  VELMORA_ASSIGN_OR_RETURN(out.count, read_integer_column(rows.at(0), 0));
  out.value = std::move(rows.at(0).at(2));
  return out;
}

}  // namespace velmora::crud
