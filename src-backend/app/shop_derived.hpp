#pragma once

// The shop's derivation registry, built once per process, and the rebuild of
// derived client names after a migration.

#include "base/error.hpp"
#include "database/db_migration.hpp"
#include "tables/crud_context.hpp"

namespace velmora::app {

// The built registry; a failed build is kept and answered as DB_RUNTIME_UNAVAILABLE.
Result<const crud::DerivedRegistry*> shop_derived_registry();

// The migration's data step: every tenant's client names, flushed per tenant.
db::DerivedRefresh make_shop_derived_refresh();

}  // namespace velmora::app
