#pragma once

// The rebuild of the derived order lists and client names after a migration,
// and the features'
// rebuild slots of the shop's derived-table registry.

#include <functional>

#include "database/db_migration.hpp"
#include "tables/crud_context.hpp"

namespace velmora::app {

// Fills the derived-table registry's rebuild slots of the features built so
// far; called at start-up before the registry is first used.
void register_shop_derived_rebuilds();

// One store's (or, with an empty location name, one tenant's) rebuild in the
// context the refresh opens for it.
using DerivedScopeWork = std::function<Result<void>(crud::CrudContext&, const db::DerivedScopeKey&)>;
struct ShopDerivedRebuilds {
  DerivedScopeWork store_orders;
  DerivedScopeWork tenant_clients;
};

// The migration's data step: every store's order lists and every tenant's
// client names, flushed per store and per tenant. Each context the refresh
// opens is named "migration" and takes over the one derivation state of the
// refresh; once both passes are done that state must hold no unflushed
// change ("transaction has unflushed derived changes").
db::DerivedRefresh make_shop_derived_refresh(ShopDerivedRebuilds rebuilds);
// The same over the orders' and the clients' own rebuilds.
db::DerivedRefresh make_shop_derived_refresh();

}  // namespace velmora::app
