#pragma once

#include <string_view>

#include "fixed/crud/schema_model.hpp"

namespace velmora::crud {

// The registry of the shop database (pos.db) that the named row codecs use.
const SchemaRegistry& shop_schema_registry();

// Replaces the shop registry (tests, or a registry built at start-up); the
// registry must outlive every use.
void install_shop_schema_registry(const SchemaRegistry* registry);

// A table of the shop registry; ends the process when it is missing, since
// record declarations name only tables of the schema.
const SchemaTable& shop_table(std::string_view name);

}  // namespace velmora::crud
