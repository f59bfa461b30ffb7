/*
 * Builds filter trees and turns them into the text of an SQL condition, with compared values and
 * patterns passed as bound parameters. The builder functions only fill in nodes; checks of values
 * and tuple widths wait until compile_filter walks the tree. It calls itself for child nodes and
 * goes through compile_related for subqueries on another table, which calls it again with that
 * table and a new alias. Text and parameters grow together during the walk, so they belong
 * together, and after an error the parameters may be partly filled. Two further functions inspect
 * a tree without compiling it.
 */
#include "tables/filter_compiler.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tables/column_value.hpp"

namespace velmora::crud {

namespace filter {

// With no children this matches every row, so it also serves as the empty filter.
FilterNode all(std::vector<FilterNode> children) {
  FilterNode n;
  n.kind = FilterKind::And;
  n.children = std::move(children);
  return n;
}

// With no children this matches no row, the opposite of an empty all().
FilterNode any(std::vector<FilterNode> children) {
  FilterNode n;
  n.kind = FilterKind::Or;
  n.children = std::move(children);
  return n;
}

// The value stays JSON here and is converted to the column's type at compile time, where a bad
// value becomes an error.
FilterNode compare(std::size_t column, CompareOp op, boost::json::value value) {
  FilterNode n;
  n.kind = FilterKind::Compare;
  n.column = column;
  n.op = op;
  n.value = std::move(value);
  return n;
}

FilterNode eq(std::size_t column, boost::json::value value) { return compare(column, CompareOp::Eq, std::move(value)); }

FilterNode like(std::size_t column, std::string pattern) {
  FilterNode n;
  n.kind = FilterKind::Like;
  n.column = column;
  n.pattern = std::move(pattern);
  return n;
}

FilterNode is_null(std::size_t column, bool is_null) {
  FilterNode n;
  n.kind = FilterKind::IsNull;
  n.column = column;
  n.is_null = is_null;
  return n;
}

FilterNode in(std::vector<std::size_t> columns, std::vector<std::vector<boost::json::value>> tuples) {
  FilterNode n;
  n.kind = FilterKind::In;
  n.columns = std::move(columns);
  n.tuples = std::move(tuples);
  return n;
}

FilterNode not_in(std::vector<std::size_t> columns, std::vector<std::vector<boost::json::value>> tuples) {
  FilterNode n = in(std::move(columns), std::move(tuples));
  n.kind = FilterKind::NotIn;
  return n;
}

// The node keeps a pointer to the table, so the table must outlive it. Each pair is a column of
// the outer table, then one of the related table.
FilterNode related(const SchemaTable& table, std::vector<std::pair<std::size_t, std::size_t>> pairs,
                   FilterNode nested, RelatedMode mode) {
  FilterNode n;
  n.kind = FilterKind::Related;
  n.related = &table;
  n.pairs = std::move(pairs);
  n.children.push_back(std::move(nested));
  n.mode = mode;
  return n;
}

}  // namespace filter

namespace {

// A position outside the table throws through at() and does not come back as an error result. The
// alias goes in unquoted, so it must be a plain identifier.
std::string column_ref(const SchemaTable& table, std::string_view alias, std::size_t column) {
  return fmt::format("{}.{}", alias, quote_identifier(table.columns.at(column).name));
}

std::string_view op_text(CompareOp op) {
  switch (op) {
    case CompareOp::Eq: return "=";
    case CompareOp::IsNot: return "IS NOT";
    case CompareOp::Lt: return "<";
    case CompareOp::Le: return "<=";
    case CompareOp::Gt: return ">";
    case CompareOp::Ge: return ">=";
  }
  return "=";
}

Result<std::string> compile_related(CrudContext& ctx, const SchemaTable& table, std::string_view alias,
                                    const FilterNode& node, Params& params) {
  if (node.related == nullptr) return invalid_input("related filter requires a table");
  if (node.mode == RelatedMode::TupleIn && node.pairs.empty())
    return invalid_input("related tuple match requires column pairs");
  const SchemaTable& rel = *node.related;
  // Each level adds a suffix, r, r_related, r_related_related, so a nested subquery can still name
  // the columns of the level around it.
  std::string rel_alias = fmt::format("{}_related", alias);
  std::vector<std::string> conditions;
  // The related table gets its own scope condition, since the outer query's scope says nothing
  // about its rows.
  VELMORA_ASSIGN_OR_RETURN(auto scope, scope_condition(ctx, rel, rel_alias, params));
  conditions.push_back(std::move(scope));
  // Exists ties the two rows together inside the subquery. Without pairs it only asks whether some
  // row in scope matches the nested filter.
  if (node.mode == RelatedMode::Exists) {
    for (const auto& [outer, inner] : node.pairs) {
      conditions.push_back(
          fmt::format("{} = {}", column_ref(table, alias, outer), column_ref(rel, rel_alias, inner)));
    }
  }
  // Static because nested may refer to it and needs an object that outlives this statement.
  static const FilterNode match_all = filter::all();
  const FilterNode& nested = node.children.empty() ? match_all : node.children.front();
  VELMORA_ASSIGN_OR_RETURN(auto inner_text, compile_filter(ctx, rel, rel_alias, nested, params));
  conditions.push_back(std::move(inner_text));
  std::string from = fmt::format("FROM {} AS {} WHERE {}", quote_identifier(rel.name), rel_alias,
                                 fmt::join(conditions, " AND "));
  if (node.mode == RelatedMode::Exists) return fmt::format("EXISTS(SELECT 1 {})", from);
  std::vector<std::string> outer_cols, inner_cols;
  for (const auto& [outer, inner] : node.pairs) {
    outer_cols.push_back(column_ref(table, alias, outer));
    inner_cols.push_back(column_ref(rel, rel_alias, inner));
  }
  return fmt::format("({}) IN (SELECT {} {})", fmt::join(outer_cols, ","), fmt::join(inner_cols, ","), from);
}

}  // namespace

Result<std::string> compile_filter(CrudContext& ctx, const SchemaTable& table, std::string_view alias,
                                   const FilterNode& node, Params& params) {
  switch (node.kind) {
    case FilterKind::And:
    case FilterKind::Or: {
      bool is_and = node.kind == FilterKind::And;
      // The neutral constants: an empty AND is true and an empty OR is false.
      if (node.children.empty()) return std::string(is_and ? "1" : "0");
      std::vector<std::string> parts;
      for (const auto& child : node.children) {
        VELMORA_ASSIGN_OR_RETURN(auto text, compile_filter(ctx, table, alias, child, params));
        parts.push_back(std::move(text));
      }
      // The parentheses keep an OR group whole when it is joined into a larger AND.
      return fmt::format("({})", fmt::join(parts, is_and ? " AND " : " OR "));
    }
    case FilterKind::Compare: {
      VELMORA_ASSIGN_OR_RETURN(auto value, json_to_column_value(table.columns.at(node.column), node.value));
      std::string col = column_ref(table, alias, node.column);
      if (node.op == CompareOp::Eq) return column_equals_param(col, std::move(value), params);
      return fmt::format("{} {} {}", col, op_text(node.op), push_bind_param(params, std::move(value)));
    }
    case FilterKind::Like:
      // Far below SQLite's own limit, whose error would be a database failure.
      if (node.pattern.size() > kMaxLikePatternBytes) {
        return new_app_error(errc::INVALID_INPUT, table.columns.at(node.column).name + " filter is too long");
      }
      // The pattern is bound unchanged, so % and _ in it act as wildcards.
      return fmt::format("{} LIKE {}", column_ref(table, alias, node.column),
                         push_bind_param(params, SqlValue{node.pattern}));
    case FilterKind::IsNull:
      return fmt::format("{} {}", column_ref(table, alias, node.column),
                         node.is_null ? "IS NULL" : "IS NOT NULL");
    case FilterKind::In:
    case FilterKind::NotIn: {
      if (node.columns.empty()) return invalid_input("IN requires columns");
      std::vector<SqlRow> tuples;
      tuples.reserve(node.tuples.size());
      for (const auto& tuple : node.tuples) {
        if (tuple.size() != node.columns.size()) return invalid_input("IN tuple width differs from its columns");
        VELMORA_ASSIGN_OR_RETURN(auto values, in_tuple_values(table, node.columns, tuple));
        tuples.push_back(std::move(values));
      }
      VELMORA_ASSIGN_OR_RETURN(auto text, key_tuple_in_condition(table, alias, node.columns, tuples, params));
      // A comparison with a NULL column can yield NULL, and plain NOT would leave it NULL and drop
      // the row. IS NOT TRUE turns both false and NULL into true, so such rows are kept.
      if (node.kind == FilterKind::NotIn) return fmt::format("({}) IS NOT TRUE", text);
      return text;
    }
    case FilterKind::Related:
      return compile_related(ctx, table, alias, node, params);
  }
  return invalid_input("unknown filter node");
}

// True means the tree alone proves that no row can match; false means only that this is not known.
// One impossible child settles an AND, while an OR needs all of them impossible. An empty OR
// therefore gives true and an empty AND false, in line with the constants 0 and 1 above.
bool filter_matches_nothing(const FilterNode& node) {
  switch (node.kind) {
    case FilterKind::In:
      return node.tuples.empty();
    case FilterKind::And:
      return std::any_of(node.children.begin(), node.children.end(),
                         [](const FilterNode& child) { return filter_matches_nothing(child); });
    case FilterKind::Or:
      return std::all_of(node.children.begin(), node.children.end(),
                         [](const FilterNode& child) { return filter_matches_nothing(child); });
    default:
      return false;
  }
}

// Tells whether a matching row must have one fixed, non-null value in the column. An AND passes on
// what one child pins: all({eq(2, "Centro"), eq(4, 10)}) pins 2 and 4. An OR is not searched, as
// another branch could leave the column free, and an IN counts as not pinned even with a single
// tuple.
bool filter_pins_column(std::size_t column, const FilterNode& node) {
  if (node.kind == FilterKind::Compare)
    return node.op == CompareOp::Eq && node.column == column && !node.value.is_null();
  if (node.kind == FilterKind::And) {
    for (const auto& child : node.children) {
      if (filter_pins_column(column, child)) return true;
    }
  }
  return false;
}

}  // namespace velmora::crud
