/*
 * Binds the actions that change a stored order's client, turn it into an invoice or cancel it,
 * with one shared context factory and one shared effects function.
 */
#include "app/bindings/orders_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/revisions/revision_actions.hpp"

namespace velmora::app {

void register_order_client_actions() {
  namespace o = orders;
  ActionBinder<o::OrdersContext> bind(&orders_context, &orders_effects);
  bind("orders/update_client", &o::update_order_client_action);
  bind("orders/convert_invoice", &o::convert_order_to_invoice_action);
  bind("orders/cancel", &o::cancel_order_action);
}

}  // namespace velmora::app
