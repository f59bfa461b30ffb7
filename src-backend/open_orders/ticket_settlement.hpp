#pragma once

// The pickup settlement: garments picked from one client's tickets and
// added lines sold in one sale, the payments split between what earlier
// drop-off sales still owe and that sale, and the tickets that follow.
// Its preparation and sale writing are the steps it shares with the preview
// and the drop-off payment (open_orders/settlement_steps.hpp).

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/settlement_records.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

// open_orders/settle: settle_tickets, then the fiscal submission of a new sale.
Result<orders::TicketSettlePayload> settle_open_orders(OpenOrdersContext& ctx, const SignedInSession& session,
                                                       const OpenOrdersSettleInput& input);
Result<orders::TicketSettlePayload> settle_tickets(OpenOrdersContext& ctx, const SignedInSession& session,
                                                   const OpenOrdersSettleInput& input);

}  // namespace velmora::open_orders
