/*
 * Turns sort keys into SQL ordering text, completes partial primary keys and works out page
 * counts. Packed keys are widened first, complete_tie_break may append key columns to them, and
 * order_by_clause joins the terms that compile_order_by writes. Column positions index
 * table.columns through at(), so a position outside the table throws.
 */
#include "tables/ordering.hpp"

#include "tables/statement_fragments.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::crud {

std::vector<SortKey> widen_sort_keys(const std::vector<PackedSortKey>& keys) {
  std::vector<SortKey> out;
  out.reserve(keys.size());
  for (const auto& k : keys) {
    // A byte above 2 clamps to None in both enums, so a collation of 7 gives no COLLATE; a
    // direction other than 0 sorts descending.
    out.push_back(SortKey{k.column, static_cast<Collation>(std::min<std::uint8_t>(k.collation, 2)),
                          static_cast<NullsOrder>(std::min<std::uint8_t>(k.nulls, 2)),
                          k.direction == 0 ? Direction::Asc : Direction::Desc});
  }
  return out;
}

std::vector<std::string> compile_order_by(const SchemaTable& table, const std::vector<SortKey>& keys) {
  std::vector<std::string> terms;
  for (const auto& key : keys) {
    std::string term("r.");
    append_quoted_identifier(term, table.columns.at(key.column).name);
    if (key.collation == Collation::NoCase) term += " COLLATE NOCASE";
    // Not a SQLite built-in: the connection must have this collation registered before the
    // statement is prepared.
    if (key.collation == Collation::NaturalNoCase) term += " COLLATE VM_NATURAL_NOCASE";
    term += key.direction == Direction::Asc ? " ASC" : " DESC";
    if (key.nulls == NullsOrder::First) term += " NULLS FIRST";
    if (key.nulls == NullsOrder::Last) term += " NULLS LAST";
    terms.push_back(std::move(term));
  }
  return terms;
}

std::string order_by_clause(const SchemaTable& table, const std::vector<SortKey>& keys) {
  auto terms = compile_order_by(table, keys);
  if (terms.empty()) return {};
  // Ten is the length of " ORDER BY "; each term adds one for its comma.
  std::size_t size = 10;
  for (const auto& term : terms) size += term.size() + 1;
  std::string out;
  out.reserve(size);
  out = " ORDER BY ";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i) out.push_back(',');
    out += terms[i];
  }
  return out;
}

std::vector<SortKey> complete_tie_break(const SchemaTable& table, std::vector<SortKey> keys,
                                        const FilterNode& filter) {
  // Stays true for a key made of scope columns only, so the keys come back unchanged.
  bool pinned = true;
  for (auto pos : non_scope_key_columns(table)) pinned = pinned && filter_pins_column(pos, filter);
  if (pinned) return keys;
  for (auto pos : table.primary_key) {
    bool named = std::any_of(keys.begin(), keys.end(), [&](const SortKey& k) { return k.column == pos; });
    if (!named) keys.push_back(SortKey{pos, Collation::None, NullsOrder::None, Direction::Asc});
  }
  return keys;
}

Result<SqlRow> complete_primary_key(const CrudContext& ctx, const SchemaTable& table, const ColumnValues& key) {
  SqlRow out;
  out.reserve(table.primary_key.size());
  for (auto pos : table.primary_key) {
    const auto& name = table.columns.at(pos).name;
    if (table.is_scope_column(name)) {
      VELMORA_ASSIGN_OR_RETURN(auto value, scope_binding_value(ctx, name));
      out.push_back(std::move(value));
      continue;
    }
    auto it = std::find_if(key.begin(), key.end(), [&](const ColumnValue& p) { return p.column == pos; });
    // Pairs for columns outside the key are ignored; only a missing key column is an error.
    if (it == key.end()) return invalid_input("incomplete primary key");
    out.push_back(it->value);
  }
  return out;
}

Pagination make_pagination(std::int64_t page, std::int64_t page_size, std::int64_t total) {
  std::int64_t size = std::max<std::int64_t>(page_size, 1);
  // 41 rows at size 20 give 2 + 1 = 3 pages. Testing the remainder avoids the overflow that total
  // + size - 1 could reach.
  std::int64_t pages = total <= 0 ? 0 : total / size + (total % size != 0 ? 1 : 0);
  return Pagination{page, size, total, pages};
}

}  // namespace velmora::crud
