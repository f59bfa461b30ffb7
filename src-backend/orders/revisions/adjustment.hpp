#pragma once

// orders/adjustment: an order restated after its sale (lines, discounts,
// returned deductions) with the money received and paid back now; a new
// adjustment document, or only money on the current one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "orders/ledger/money_back.hpp"
#include "orders/ledger/revision_lines.hpp"
#include "orders/model/revision_records.hpp"
#include "orders/reads/order_loading.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "orders/revisions/refund_order.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// Gift card and client balance the restated order no longer holds; 0 when unchanged.
Result<WideAmount> adjustment_discount_returned(const OrderGroupSummaryPayload& group, const RevisionResult& revision);

// Garments of the ticket the restated lines take off it, by open_order_item_id.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> garments_removed_from_ticket(
    std::string_view open_order_id, const std::vector<OrderLine>& remaining,
    const std::vector<PricedLine>& restated);

// The document the reply shows: the new adjustment or the current document.
// The hooks' ticket operations take the removed garments off the ticket the
// group paid at drop-off while it is in the store.
Result<OrderSnapshot> adjust_order(crud::CrudContext& ctx, const RevisionCaller& caller,
                                      const OrderAdjustmentBody& body, const OrderHooks& hooks,
                                      const UtcClock& clock = system_utc_clock());

}  // namespace velmora::orders
