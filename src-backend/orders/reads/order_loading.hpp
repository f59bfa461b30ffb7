#pragma once

// Loaders of one stored document (whole, or its lines, its tax lines and
// what its refunds took back) and of the order detail of its group.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orders/model/order_detail_records.hpp"
#include "orders/model/order_hooks.hpp"
#include "orders/model/orders_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// A stored line: its wire record and the ticket line a garment came from.
struct OrderLine : CheckoutOrderItemRecord<std::int64_t> {
  std::optional<std::int64_t> source_open_order_item_id;
};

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

// One issued document in memory: its stored row, its record as the detail
// shows it (payments of its payment source, tax lines highest rate first,
// fiscal state of its latest fiscal record) and its lines.
struct OrderSnapshot {
  rows::orders_Row row;
  OrderDocumentRecord document;
  std::vector<OrderLine> items;
};

// The document whole; none when the store has no such order.
Result<std::optional<OrderSnapshot>> load_full_order(crud::CrudContext& ctx, std::string_view location_name,
                                                     std::int64_t order_id);

// The group's documents as the related-documents list shows them, by
// created_at (as instants), then order_id.
Result<std::vector<AssociatedOrderSummaryPayload>> load_group_documents(crud::CrudContext& ctx,
                                                                        const std::vector<rows::orders_Row>& documents);

// The order detail of the snapshot's group, read again inside the caller's
// transaction (after a revision wrote, and by orders/detail).
Result<OrderDetailPayload> reload_order_group_after_write(crud::CrudContext& ctx, OrderSnapshot snapshot,
                                                          const OrderHooks& hooks);

}  // namespace velmora::orders
