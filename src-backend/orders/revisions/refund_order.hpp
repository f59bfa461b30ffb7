#pragma once

// orders/refund: the refund document written into the order group with the
// money paid back and the gift card of the returned deductions.

#include <cstdint>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "database/terminal_context.hpp"
#include "orders/ledger/money_back.hpp"
#include "orders/model/revision_records.hpp"
#include "orders/reads/order_loading.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// Who revises: the terminal and the signed-in worker who records the money.
struct RevisionCaller {
  const TerminalContext& terminal;
  std::int64_t worker_id = 0;
};

// The new refund document.
Result<OrderSnapshot> refund_order(crud::CrudContext& ctx, const RevisionCaller& caller,
                                      const OrderRefundBody& body, const OrderHooks& hooks,
                                      const UtcClock& clock = system_utc_clock());

}  // namespace velmora::orders
