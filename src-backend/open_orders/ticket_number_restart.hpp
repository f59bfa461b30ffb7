#pragma once

// The date on which a location's ticket numbers next start again from 1.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "base/store_time.hpp"

namespace velmora::open_orders {

// Today in the location's `timezone`; RUNTIME_STATE_INVALID when the setting
// is missing or names no zone.
Result<std::chrono::year_month_day> store_local_today(crud::CrudContext& ctx, std::string_view location_name,
                                                      const UtcClock& clock);

// "YYYY-MM-DD" of the next restart from the location's stored period and
// cycle; none without a cycle or when the next ticket restarts numbering.
Result<std::optional<std::string>> read_ticket_number_restart_date(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const UtcClock& clock);

}  // namespace velmora::open_orders
