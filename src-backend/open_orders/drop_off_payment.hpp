#pragma once

// Paying a whole ticket when the garments are left: every garment sold in
// one new sale, with deductions and payments, and the ticket linked to it.

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/open_orders_records.hpp"
#include "open_orders/ticket_projection.hpp"
#include "orders/model/checkout_records.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

// The new ticket (inserted in this transaction, no order yet) sold whole;
// its `order_id` then names the sale. The caller checked the card approvals.
Result<orders::GeneratedOrderResponse> apply_drop_off_payment(OpenOrdersContext& ctx, const SignedInSession& session,
                                                              const ProjectedTicket& ticket,
                                                              const TicketDropOffPaymentInput& payment);

}  // namespace velmora::open_orders
