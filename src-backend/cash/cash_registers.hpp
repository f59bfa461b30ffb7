#pragma once

// Cash registers of a location.

#include <string_view>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::cash {

// The register every new location starts with ("Caja 1").
Result<void> create_default_cash_register(crud::CrudContext& ctx, std::string_view location_name);

}  // namespace velmora::cash
