#pragma once

// orders/detail: one document with its whole order group.

#include "base/error.hpp"
#include "orders/model/order_detail_records.hpp"
#include "orders/reads/order_loading.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// INVALID_INPUT "location_name is required" for a blank store, NOT_FOUND
// "order does not exist" when the store has no such document.
Result<OrderDetailPayload> read_order_detail(crud::CrudContext& ctx, const OrdersDetailInput& input,
                                             const OrderHooks& hooks);

struct OrdersContext;
// orders/detail: read_order_detail with the context's hooks.
Result<OrderDetailPayload> read_order_detail_action(OrdersContext& ctx, const OrdersDetailInput& input);

}  // namespace velmora::orders
