#pragma once

// The in-store figures of reports: tickets, pieces and the unpaid tickets'
// priced total, summed by the database in one statement.

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "open_orders/open_orders_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::open_orders {

// One store's figures, or every store's of the tenant; each store measured
// against its own long_uncollected_days. The estimate is what pricing each
// unpaid ticket's stored lines gives (`priced_line_from_ticket_item`).
Result<InStoreTicketStats> in_store_ticket_stats(crud::CrudContext& ctx, std::optional<std::string_view> location_name,
                                                 const UtcClock& clock);

}  // namespace velmora::open_orders
