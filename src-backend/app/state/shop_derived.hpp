#pragma once

// The rebuild of the derived order lists and client names after a migration,
// and the features'
// rebuild slots of the shop's derived-table registry.

#include "database/db_migration.hpp"

namespace velmora::app {

// Fills the derived-table registry's rebuild slots of the features built so
// far; called at start-up before the registry is first used.
void register_shop_derived_rebuilds();

// The migration's data step: every store's order lists and every tenant's
// client names, flushed per store and per tenant.
db::DerivedRefresh make_shop_derived_refresh();

}  // namespace velmora::app
