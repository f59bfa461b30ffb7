/*
 * Serves a detail read by checking the store name, loading the requested document and handing it
 * to the shared group reload, with the action version taking its hooks from the context.
 */
#include "orders/reads/order_detail.hpp"

#include "base/error_catalogue.hpp"
#include "base/text.hpp"
#include "orders/model/orders_context.hpp"

namespace velmora::orders {

Result<OrderDetailPayload> read_order_detail(crud::CrudContext& ctx, const OrdersDetailInput& input,
                                             const OrderHooks& hooks) {
  if (trim_white_space(input.location_name).empty())
    return new_app_error(errc::INVALID_INPUT, "location_name is required");
  // A failed load returns its own error here, while an empty snapshot means the document was not
  // found.
  VELMORA_ASSIGN_OR_RETURN(auto snapshot, load_full_order(ctx, input.location_name, input.order_id));
  if (!snapshot) return new_app_error(errc::NOT_FOUND, "order does not exist");
  return reload_order_group_after_write(ctx, std::move(*snapshot), hooks);
}

Result<OrderDetailPayload> read_order_detail_action(OrdersContext& ctx, const OrdersDetailInput& input) {
  return read_order_detail(ctx.crud, input, ctx.hooks);
}

}  // namespace velmora::orders
