#pragma once

// The store's tickets listed with filters, paging and page totals, and the
// counts of tickets by delivery date.

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/open_orders_records.hpp"
#include "shop/caller.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::open_orders {

// open_orders/list and open_orders/delivery_date_counts.
Result<OpenOrdersListOutput> list_tickets(OpenOrdersContext& ctx, const SignedInSession& session,
                                          const OpenOrdersListInput& input);
Result<OpenOrdersDeliveryDateCountsOutput> count_delivery_dates(OpenOrdersContext& ctx, const SignedInSession& session,
                                                                const OpenOrdersDeliveryDateCountsInput& input);

// In-store tickets of the store whose delivery_date compares so with the date.
Result<std::int64_t> count_tickets_by_delivery_date(OpenOrdersContext& ctx, crud::CompareOp op, const std::string& date);

}  // namespace velmora::open_orders
