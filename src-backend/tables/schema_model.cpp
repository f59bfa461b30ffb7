/*
 * Turns loose table descriptors into a sorted, cross-linked registry and answers questions about
 * tables and columns. make_registry first corrects each table on its own, then sorts, then links
 * foreign keys to their parents by binary search, so those steps can't be reordered. Lookups on a
 * finished registry rely on that same sort order. Positions in the descriptors index
 * SchemaTable::columns, so columns must not be moved or removed afterwards.
 */
#include "tables/schema_model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace velmora::crud {

std::string_view column_kind_name(ColumnKind kind) {
  static constexpr std::string_view names[] = {"Integer", "Real",  "Text",    "Boolean",
                                               "Blob",    "Money", "Decimal", "Json"};
  // The enum value is the index, so names must follow the order of ColumnKind: Money is 5 and
  // yields "Money". Nothing checks the range here.
  return names[static_cast<std::size_t>(kind)];
}

const std::vector<std::string>& SchemaTable::scope_columns() const {
  // A static empty list, because the method returns a reference that must outlive the call.
  static const std::vector<std::string> none;
  return scope.kind == TableScope::Kind::Tenant ? scope.columns : none;
}

bool SchemaTable::is_scope_column(std::string_view column) const {
  const auto& cols = scope_columns();
  return std::find(cols.begin(), cols.end(), column) != cols.end();
}

const SchemaTable* SchemaRegistry::find(std::string_view name) const {
  auto it = std::lower_bound(tables.begin(), tables.end(), name,
                             [](const SchemaTable& t, std::string_view n) { return t.name < n; });
  // lower_bound gives the first name not less than the one sought, so the equality test is what
  // tells a hit from a neighbour.
  return it != tables.end() && it->name == name ? &*it : nullptr;
}

namespace {

// The primary key's positions, then the tenant columns' not in it.
std::vector<std::size_t> identity_columns_of(const SchemaTable& table) {
  std::vector<std::size_t> out = table.primary_key;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    // Skips tenant columns already in the key: key {2} with tenant columns at 0 and 1 gives
    // {2,0,1}, while key {0,1,2} stays as it is.
    if (table.is_scope_column(table.columns[i].name) && std::find(out.begin(), out.end(), i) == out.end())
      out.push_back(i);
  }
  return out;
}

}  // namespace

SchemaRegistry make_registry(std::vector<SchemaTable> tables) {
  for (auto& table : tables) {
    // SQLite can report a key column as nullable when NOT NULL was not declared; at() throws on a
    // position outside the columns.
    for (auto pos : table.primary_key) table.columns.at(pos).nullable = false;
    for (auto& fk : table.foreign_keys) {
      bool has_tax = false, has_store = false;
      for (const auto& [local, ref] : fk.pairs) {
        has_tax |= local == "tax_id" && ref == "tax_id";
        has_store |= local == "store_type" && ref == "store_type";
      }
      // Overwrites any value the caller set; one of the two pairs alone does not make a key
      // scoped.
      fk.scoped = has_tax && has_store;
    }
  }
  std::sort(tables.begin(), tables.end(),
            [](const SchemaTable& a, const SchemaTable& b) { return a.name < b.name; });
  SchemaRegistry registry{std::move(tables)};
  for (auto& table : registry.tables) {
    table.identity_columns = identity_columns_of(table);
    for (auto& fk : table.foreign_keys) {
      auto it = std::lower_bound(registry.tables.begin(), registry.tables.end(), fk.table,
                                 [](const SchemaTable& t, const std::string& n) { return t.name < n; });
      // A parent that is not in the registry leaves the position lists empty.
      if (it == registry.tables.end() || it->name != fk.table) continue;
      SchemaTable* parent = &*it;
      parent->referenced = true;
      std::vector<std::size_t> local, referenced;
      for (const auto& [from, to] : fk.pairs) {
        auto at = column_position_by_name(table, from);
        auto parent_at = column_position_by_name(*parent, to);
        if (!at || !parent_at) break;
        local.push_back(*at);
        referenced.push_back(*parent_at);
      }
      // A shorter list means a pair named an unknown column. The positions then stay empty, though
      // the parent is already marked as referenced.
      if (local.size() != fk.pairs.size()) continue;
      fk.local_positions = std::move(local);
      fk.referenced_positions = std::move(referenced);
    }
  }
  return registry;
}

Result<std::size_t> column_position_by_name(const SchemaTable& table, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == name) return i;
  }
  return invalid_input(fmt::format("{}.{} is not in the schema", table.name, name));
}

std::size_t column_index(const SchemaTable& table, std::string_view name) {
  auto pos = column_position_by_name(table, name);
  if (!pos) {
    std::fprintf(stderr, "table descriptor fault: %s\n", pos.error().message.c_str());
    std::abort();
  }
  return *pos;
}

std::vector<std::size_t> non_scope_key_columns(const SchemaTable& table) {
  std::vector<std::size_t> out;
  for (auto pos : table.primary_key) {
    if (!table.is_scope_column(table.columns[pos].name)) out.push_back(pos);
  }
  return out;
}

}  // namespace velmora::crud
