#pragma once

// The narrow changes of tickets in the store: status and rack, the delivery
// address, cancellation; and the ticket hooks the order features are handed.

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/open_orders_records.hpp"
#include "orders/model/order_hooks.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

// open_orders/set_status, open_orders/set_delivery_address, open_orders/delete.
Result<void> set_ticket_status(OpenOrdersContext& ctx, const SignedInSession& session,
                               const OpenOrdersSetStatusInput& input);
Result<void> set_delivery_address(OpenOrdersContext& ctx, const SignedInSession& session,
                                  const OpenOrdersSetDeliveryAddressInput& input);
Result<OpenOrdersDeleteOutput> cancel_ticket(OpenOrdersContext& ctx, const SignedInSession& session,
                                             const OpenOrdersDeleteInput& input);

// The order hooks' four ticket operations, filled (no cash shift gate).
const orders::OrderHooks& ticket_hooks();

}  // namespace velmora::open_orders
