#pragma once

// How garments leave a ticket: a partial pickup takes quantities off its
// lines, a departure removes the ticket from the store and keeps its number.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/open_orders_records.hpp"
#include "tables/rows/open_order_items.hpp"
#include "tables/rows/open_orders.hpp"

namespace velmora::open_orders {

// "%Y-%m-%d %H:%M:%S" of the context's clock.
std::string utc_now_text(const OpenOrdersContext& ctx);

// Departure row, then the lines, their photos' release and the ticket row.
Result<void> record_ticket_departure(OpenOrdersContext& ctx, const rows::open_orders_Row& ticket,
                                     const std::vector<rows::open_order_items_Row>& lines, TicketDepartureKind kind);

// Picked quantities (hundredths) by open_order_item_id: lines reduced, or
// deleted and their photos released.
Result<void> apply_picked_quantities(OpenOrdersContext& ctx, const std::vector<rows::open_order_items_Row>& lines,
                                     const std::map<std::int64_t, std::int64_t>& picked);
// apply_picked_quantities, then has_picked_up_garments set where still false.
Result<void> record_partial_pickup(OpenOrdersContext& ctx, const rows::open_orders_Row& ticket,
                                   const std::vector<rows::open_order_items_Row>& lines,
                                   const std::map<std::int64_t, std::int64_t>& picked);

// The stored lines of one ticket, by position.
Result<std::vector<rows::open_order_items_Row>> query_ticket_lines(OpenOrdersContext& ctx,
                                                                   const std::string& open_order_id);

}  // namespace velmora::open_orders
