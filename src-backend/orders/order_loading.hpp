#pragma once

// Loaders of one stored document: its lines, its tax lines and what its
// refunds took back.

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orders/orders_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

using OrderLine = CheckoutOrderItemRecord<std::int64_t>;

// A stored line; unreadable attributes, kind or unit are DB_RUNTIME_UNAVAILABLE.
Result<OrderLine> decode_order_record(rows::order_items_Row row);

// The document's lines by created_at, then order_item_id; none is
// DB_RUNTIME_UNAVAILABLE "order items are required".
Result<std::vector<OrderLine>> load_order_items(crud::CrudContext& ctx, std::string_view location_name,
                                                std::int64_t order_id);

// The tax lines, highest rate first; none is "order tax_breakdown is required".
Result<std::vector<CheckoutTaxBreakdownRecord>> load_order_tax_breakdown(crud::CrudContext& ctx,
                                                                         std::string_view location_name,
                                                                         std::int64_t order_id);

// The refund documents of the document.
Result<std::vector<rows::orders_Row>> load_order_refunds(crud::CrudContext& ctx, std::string_view location_name,
                                                         std::int64_t order_id);

// Hundredths (zero or negative) its refunds took back per order_item_id.
Result<std::map<std::int64_t, std::int64_t>> load_refunded_items(crud::CrudContext& ctx,
                                                                 std::string_view location_name,
                                                                 std::int64_t order_id);

// The lines less what refunds took back: a line taken back whole is left
// out, a goods line taken back in part is priced again for what is left, a
// deduction line keeps its amounts. Pricing failures are DB_RUNTIME_UNAVAILABLE.
Result<std::vector<OrderLine>> remaining_order_items(std::vector<OrderLine> lines,
                                                     const std::map<std::int64_t, std::int64_t>& refunded);

}  // namespace velmora::orders
