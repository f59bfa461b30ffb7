#pragma once

// Filter trees over a table's columns and their SQL.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "tables/crud_context.hpp"

namespace velmora::crud {

enum class FilterKind : std::uint8_t { And, Or, Compare, Like, IsNull, In, NotIn, Related };
enum class CompareOp : std::uint8_t { Eq, IsNot, Lt, Le, Gt, Ge };
enum class RelatedMode : std::uint8_t { Exists, TupleIn };

// A filter tree over the columns (positions) of one table. Values stay JSON
// until compiled, when they are converted by their column's kind.
struct FilterNode {
  FilterKind kind = FilterKind::And;
  std::vector<FilterNode> children;  // And, Or; Related: the nested filter
  std::size_t column = 0;            // Compare, Like, IsNull
  CompareOp op = CompareOp::Eq;
  boost::json::value value;          // Compare
  std::string pattern;               // Like
  bool is_null = true;               // IsNull
  std::vector<std::size_t> columns;  // In, NotIn
  std::vector<std::vector<boost::json::value>> tuples;
  const SchemaTable* related = nullptr;  // Related
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (outer, related)
  RelatedMode mode = RelatedMode::Exists;
};

// Builders.
namespace filter {
FilterNode all(std::vector<FilterNode> children = {});
FilterNode any(std::vector<FilterNode> children = {});
FilterNode compare(std::size_t column, CompareOp op, boost::json::value value);
FilterNode eq(std::size_t column, boost::json::value value);
FilterNode like(std::size_t column, std::string pattern);
FilterNode is_null(std::size_t column, bool is_null = true);
FilterNode in(std::vector<std::size_t> columns, std::vector<std::vector<boost::json::value>> tuples);
FilterNode not_in(std::vector<std::size_t> columns, std::vector<std::vector<boost::json::value>> tuples);
FilterNode related(const SchemaTable& table, std::vector<std::pair<std::size_t, std::size_t>> pairs,
                   FilterNode nested, RelatedMode mode = RelatedMode::Exists);
}  // namespace filter

// Longest LIKE pattern a filter may carry; a longer one is INVALID_INPUT
// "{column} filter is too long".
inline constexpr std::size_t kMaxLikePatternBytes = 1024;

// One SQL boolean expression for the node under the alias; values appended to params.
Result<std::string> compile_filter(CrudContext& ctx, const SchemaTable& table, std::string_view alias,
                                   const FilterNode& node, Params& params);

// True when the node (through And nodes only) fixes the column to one non-null value.
bool filter_pins_column(std::size_t column, const FilterNode& node);

// True when no row can match: an IN list without tuples, an And holding
// one, an Or of none or only such.
bool filter_matches_nothing(const FilterNode& node);

}  // namespace velmora::crud
