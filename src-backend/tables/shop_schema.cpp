/*
 * Converts the generated schema definitions into the engine's table descriptors and holds the
 * registry that shop-wide lookups use. The generated registry is built on first use and serves
 * until another is installed; installing null brings it back. Code that keeps something resolved
 * from the registry compares shop_schema_generation to learn when to resolve it again.
 */
#include "tables/shop_schema.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "schema/schema_model.hpp"

namespace velmora::crud {

namespace {

// Null stands for the generated registry. The pointer is not owned.
std::atomic<const SchemaRegistry*> installed{nullptr};
std::atomic<std::uint64_t> generation{1};

TableScope scope_of(const schema::TableDef& def) {
  TableScope scope;
  switch (def.scope_kind) {
    case schema::ScopeKind::Tenant:
      scope.kind = TableScope::Kind::Tenant;
      for (auto c : def.scope_columns) scope.columns.emplace_back(c);
      break;
    case schema::ScopeKind::Parent:
      scope.kind = TableScope::Kind::Parent;
      scope.parent = def.scope_parent;
      for (std::size_t i = 0; i < def.scope_local_columns.size(); ++i)
        scope.parent_pairs.emplace_back(def.scope_local_columns[i], def.scope_parent_columns[i]);
      break;
    case schema::ScopeKind::None:
      scope.kind = TableScope::Kind::None;
      break;
  }
  return scope;
}

}  // namespace

SchemaTable table_from_definition(const schema::TableDef& def) {
  SchemaTable table;
  table.name = def.name;
  for (const auto& c : def.columns) {
    // The kind is carried over by number, so both enums must list their kinds in the same order.
    // The initialisers are positional and follow the member order of SchemaColumn.
    table.columns.push_back(SchemaColumn{std::string(c.declared_type), std::string(c.name),
                                         static_cast<ColumnKind>(static_cast<int>(c.kind)), c.nullable,
                                         c.default_sql.has_value(), c.autoincrement, c.generated,
                                         c.json_ordered});
  }
  // Needs the columns filled in above, since names are resolved to positions here; an unknown name
  // ends the process.
  for (auto name : def.primary_key) table.primary_key.push_back(column_index(table, name));
  for (const auto& fk : def.foreign_keys) {
    SchemaForeignKey key;
    key.table = fk.ref_table;
    key.on_update = fk.on_update;
    key.on_delete = fk.on_delete;
    for (std::size_t i = 0; i < fk.columns.size(); ++i) key.pairs.emplace_back(fk.columns[i], fk.ref_columns[i]);
    key.scoped = fk.scoped;
    key.deferred = fk.deferred;
    table.foreign_keys.push_back(std::move(key));
  }
  table.scope = scope_of(def);
  return table;
}

const SchemaRegistry& generated_shop_registry() {
  // Initialised once, even when several threads make the first call.
  static const SchemaRegistry registry = [] {
    std::vector<SchemaTable> tables;
    for (const auto& def : schema::tables()) tables.push_back(table_from_definition(def));
    return make_registry(std::move(tables));
  }();
  return registry;
}

const SchemaRegistry& shop_schema_registry() {
  const SchemaRegistry* registry = installed.load();
  return registry ? *registry : generated_shop_registry();
}

void install_shop_schema_registry(const SchemaRegistry* registry) {
  // Stored before the counter moves, so a reader that sees the new generation also gets the new
  // registry.
  installed.store(registry);
  generation.fetch_add(1);
}

std::uint64_t shop_schema_generation() { return generation.load(); }

const SchemaTable& shop_table(std::string_view name) {
  const SchemaTable* table = shop_schema_registry().find(name);
  if (!table) {
    std::fprintf(stderr, "schema table %s is missing\n", std::string(name).c_str());
    std::abort();
  }
  return *table;
}

}  // namespace velmora::crud
