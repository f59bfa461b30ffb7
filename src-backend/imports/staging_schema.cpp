/*
 * Supplies the table descriptions and creation scripts of the staging databases, chosen by table
 * set. The two differ in scope: a registry for items or clients also contains the common tables,
 * whereas a script holds one file's tables only. Code that creates a database therefore has to run
 * the common script as well as the owner's, while code that opens one needs a single registry.
 */
#include "imports/staging_schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "schema/schema_model.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::schema {
namespace imports_common {
std::span<const TableDef> import_common_tables();
std::string_view import_common_sql();
}  // namespace imports_common
namespace imports_items {
std::span<const TableDef> import_items_tables();
std::string_view import_items_sql();
}  // namespace imports_items
namespace imports_clients {
std::span<const TableDef> import_clients_tables();
std::string_view import_clients_sql();
}  // namespace imports_clients
}  // namespace velmora::schema

namespace velmora::imports {
namespace {

void add_tables(std::vector<crud::SchemaTable>& into, std::span<const schema::TableDef> defs) {
  for (const auto& def : defs) into.push_back(crud::table_from_definition(def));
}

// The common tables go into every set; Items and Clients each add their own, and Common adds
// nothing.
crud::SchemaRegistry build(StagingTables set) {
  std::vector<crud::SchemaTable> tables;
  add_tables(tables, schema::imports_common::import_common_tables());
  if (set == StagingTables::Items) add_tables(tables, schema::imports_items::import_items_tables());
  if (set == StagingTables::Clients) add_tables(tables, schema::imports_clients::import_clients_tables());
  return crud::make_registry(std::move(tables));
}

}  // namespace

const crud::SchemaRegistry& staging_registry(StagingTables set) {
  // All three are built on the first call, whichever set is asked for, and live until the process
  // ends, so returned references stay valid.
  static const crud::SchemaRegistry common = build(StagingTables::Common);
  static const crud::SchemaRegistry items = build(StagingTables::Items);
  static const crud::SchemaRegistry clients = build(StagingTables::Clients);
  switch (set) {
    case StagingTables::Items: return items;
    case StagingTables::Clients: return clients;
    case StagingTables::Common: break;
  }
  return common;
}

const crud::SchemaTable& staging_table(StagingTables set, std::string_view name) {
  if (const auto* table = staging_registry(set).find(name)) return *table;
  // A string_view need not end in a zero byte, so the length is passed along with the pointer.
  std::fprintf(stderr, "staging table %.*s is not described\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string_view staging_script(StagingTables set) {
  switch (set) {
    case StagingTables::Items: return schema::imports_items::import_items_sql();
    case StagingTables::Clients: return schema::imports_clients::import_clients_sql();
    case StagingTables::Common: break;
  }
  return schema::imports_common::import_common_sql();
}

}  // namespace velmora::imports
