#pragma once

// Uniqueness of a store's invoice series within the tenant.

#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"

namespace velmora::orders {

// INVALID_INPUT "another store of the tax ID uses this invoice series" when
// another location has the series as its `invoice_series` setting or issued
// an invoice number "{series}-" followed by exactly 10 more characters.
Result<void> ensure_invoice_series_free(crud::CrudContext& ctx, std::string_view location_name,
                                        std::string_view series);

}  // namespace velmora::orders
