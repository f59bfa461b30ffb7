#pragma once

// Store locations of the tenant: list, create (seeded with its store
// settings and first cash register) and switch active; the location of the
// host terminal stays active.

#include <string>
#include <vector>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

LocationOutput location_output(const rows::store_locations_Row& row);

Result<std::vector<LocationOutput>> list_store_locations(crud::CrudContext& ctx, bool active_only);
Result<LocationOutput> create_store_location(crud::CrudContext& ctx, const LocationsCreateInput& input);
Result<LocationOutput> update_store_location(crud::CrudContext& ctx, const LocationsUpdateInput& input);
// Every location name of the tenant, unordered.
Result<std::vector<std::string>> list_location_names(crud::CrudContext& ctx);

}  // namespace velmora::settings
