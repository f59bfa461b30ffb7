#pragma once

// The registry of the shop's tables, generated from the schema.

#include <cstdint>
#include <string_view>

#include "tables/schema_model.hpp"

namespace velmora::schema {
struct TableDef;
}

namespace velmora::crud {

// The 41 tables of pos.db as generated from the schema at build time.
const SchemaRegistry& generated_shop_registry();
SchemaTable table_from_definition(const schema::TableDef& def);

// The registry that the named row codecs use: the generated one unless
// another was installed.
const SchemaRegistry& shop_schema_registry();

// Replaces the shop registry (tests, or a registry built at start-up); the
// registry must outlive every use.
void install_shop_schema_registry(const SchemaRegistry* registry);

// Changes with every installation, so what was resolved against the
// previous registry is resolved again.
std::uint64_t shop_schema_generation();

// A table of the shop registry; ends the process when it is missing, since
// record declarations name only tables of the schema.
const SchemaTable& shop_table(std::string_view name);

}  // namespace velmora::crud
