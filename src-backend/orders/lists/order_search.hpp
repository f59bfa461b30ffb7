#pragma once

// The orders search: what the cashier typed (a ticket number, a document
// number or its tail, a client) or a ticket, resolved into at most 50 order
// groups, each with why it matched.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "orders/model/orders_query.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

inline constexpr std::size_t kMaxSearchMatches = 50;

struct OrderSearchMatch {
  std::string location_name;
  std::int64_t order_group_id = 0;
  OrderMatchReason match_reason = OrderMatchReason::TicketNumber;
  std::optional<std::string> matched_invoice_number;
  friend bool operator==(const OrderSearchMatch&, const OrderSearchMatch&) = default;
};

// The filter's keyword and ticket resolved into order groups, in match order.
Result<std::vector<OrderSearchMatch>> search_order_groups(crud::CrudContext& ctx, const OrdersListFilter& filter);

}  // namespace velmora::orders
