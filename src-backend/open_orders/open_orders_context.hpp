#pragma once

// What a ticket entry point gets beside the engine context: the clock its
// dates, cutoffs and release marks are taken from.

#include <string>

#include "base/store_time.hpp"
#include "tables/crud_context.hpp"

namespace velmora::open_orders {

struct OpenOrdersContext {
  crud::CrudContext& crud;
  UtcClock clock = system_utc_clock();

  // The calling terminal's store.
  const std::string& store() const { return crud.scope.location_name; }
};

}  // namespace velmora::open_orders
