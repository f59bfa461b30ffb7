#pragma once

// Registers the handlers of the orders/* actions built so far.

#include "app/state/after_commit_effects.hpp"
#include "orders/model/order_hooks.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {
struct OrdersContext;
}  // namespace velmora::orders

namespace velmora::app {

struct HandlerContext;

void register_orders_actions();

// The sending of the session's store's pending fiscal records after commit;
// with no fiscal method on as the write read it, the job says so and the
// sender skips its pass (it would read the mode again and send nothing).
AfterCommitEffect fiscal_submission_effect(crud::CrudContext& crud, const SignedInSession& session);

// The order hooks: the ticket feature's operations and the cash shift gate.
const orders::OrderHooks& order_hooks();

// The context of the orders actions: the order hooks and the terminal's print delivery.
orders::OrdersContext orders_context(HandlerContext& hc);
// What an orders action collected: its fiscal submission, then its queued prints.
std::vector<AfterCommitEffect> orders_effects(orders::OrdersContext& ctx);

// orders/update_client, orders/convert_invoice, orders/cancel.
void register_order_client_actions();

}  // namespace velmora::app
