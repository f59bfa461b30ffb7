#pragma once

// What a settlement of the same tickets and lines would sell and cost,
// computed by its own preparation and written nowhere.

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/settlement_records.hpp"
#include "orders/model/checkout_records.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

// open_orders/settle_preview.
Result<orders::TicketSettlePreviewPayload> preview_open_orders_settle(OpenOrdersContext& ctx,
                                                                      const SignedInSession& session,
                                                                      const OpenOrdersSettlePreviewInput& input);

}  // namespace velmora::open_orders
