/*
 * Keeps one process-wide pointer to the schema registry, which it does not own, and loads it
 * afresh for each lookup.
 */
#include "fixed/crud/shop_schema.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::crud {

namespace {

std::atomic<const SchemaRegistry*> installed{nullptr};

}  // namespace

const SchemaRegistry& shop_schema_registry() {
  // Used before an install and after installing null, so callers can hold a reference without
  // testing for null.
  static const SchemaRegistry empty;
  const SchemaRegistry* registry = installed.load();
  return registry ? *registry : empty;
}

void install_shop_schema_registry(const SchemaRegistry* registry) { installed.store(registry); }

const SchemaTable& shop_table(std::string_view name) {
  const SchemaTable* table = shop_schema_registry().find(name);
  if (!table) {
    std::fprintf(stderr, "schema table %s is missing\n", std::string(name).c_str());
    std::abort();
  }
  return *table;
}

}  // namespace velmora::crud
