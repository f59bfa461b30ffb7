#pragma once

// Cancelling a sale paid at drop-off while all its garments are in the
// store: the money, the gift card deduction and the client balance go back
// the way they came, the sale is marked cancelled and its ticket leaves.

#include <cstdint>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "database/terminal_context.hpp"
#include "orders/ledger/money_back.hpp"
#include "orders/ledger/order_reissue.hpp"
#include "orders/model/order_hooks.hpp"
#include "orders/model/revision_client_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// The signed-in worker becomes the cashier of the pay-back rows. Returns the
// cancelled sale as reloaded; any error leaves nothing written.
Result<OrderSnapshot> cancel_order(crud::CrudContext& ctx, const TerminalContext& terminal,
                                   std::int64_t cashier_worker_id, const OrderCancelBody& body,
                                   const OrderHooks& hooks,
                                   const UtcClock& clock = system_utc_clock());

}  // namespace velmora::orders
