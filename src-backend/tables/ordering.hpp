#pragma once

// Sort keys and their ORDER BY text.

#include <cstdint>
#include <string>
#include <vector>

#include "tables/crud_context.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::crud {

enum class Collation : std::uint8_t { NoCase, NaturalNoCase, None };
enum class NullsOrder : std::uint8_t { First, Last, None };
enum class Direction : std::uint8_t { Asc, Desc };

struct SortKey {
  std::size_t column = 0;
  Collation collation = Collation::None;
  NullsOrder nulls = NullsOrder::None;
  Direction direction = Direction::Asc;
  bool operator==(const SortKey&) const = default;
};

// The compact form features pass: four bytes per key.
struct PackedSortKey {
  std::uint8_t column;
  std::uint8_t collation;
  std::uint8_t nulls;
  std::uint8_t direction;
};

std::vector<SortKey> widen_sort_keys(const std::vector<PackedSortKey>& keys);

// One ORDER BY term per key under the alias "r".
std::vector<std::string> compile_order_by(const SchemaTable& table, const std::vector<SortKey>& keys);

// " ORDER BY t1,t2" or "" without terms.
std::string order_by_clause(const SchemaTable& table, const std::vector<SortKey>& keys);

// The feature's keys, then the primary-key columns not named yet (ascending),
// unless the filter pins every non-scope key column.
std::vector<SortKey> complete_tie_break(const SchemaTable& table, std::vector<SortKey> keys,
                                        const FilterNode& filter);

// The full primary key in key order: scope columns from the context, the
// others from the first pair naming them ("incomplete primary key").
Result<SqlRow> complete_primary_key(const CrudContext& ctx, const SchemaTable& table, const ColumnValues& key);

// A page of a listing.
struct Pagination {
  std::int64_t page = 0;
  std::int64_t page_size = 1;
  std::int64_t total = 0;
  std::int64_t pages = 0;
};
Pagination make_pagination(std::int64_t page, std::int64_t page_size, std::int64_t total);

inline constexpr std::uint32_t all_rows_limit = 4294967295u;

}  // namespace velmora::crud
