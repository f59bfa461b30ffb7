#pragma once

// Invoice series of the stores of a tenant (one per store, shared by none)
// and the last sequence issued under a number prefix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// Another store (all stores when none is left out) has the series as its
// setting or issued a number in it: "{series}-" and exactly 10 more characters.
Result<bool> invoice_series_in_use(crud::CrudContext& ctx, std::optional<std::string_view> left_out,
                                   std::string_view series);

// The first letter "A".."Z" no store uses; 409 FISCAL_INVOICE_SERIES_IN_USE
// when every letter is taken.
Result<std::string> pick_free_invoice_series(crud::CrudContext& ctx);

// 409 FISCAL_INVOICE_SERIES_IN_USE when another store of the tenant uses the series.
Result<void> ensure_invoice_series_free(crud::CrudContext& ctx, std::string_view location_name,
                                        std::string_view series);

// The highest sequence issued at the location under "{prefix}-NNNNNNN", 0 when none.
Result<std::int64_t> last_invoice_sequence(crud::CrudContext& ctx, std::string_view location_name,
                                           std::string_view prefix);

}  // namespace velmora::orders
