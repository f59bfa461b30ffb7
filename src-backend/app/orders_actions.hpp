#pragma once

// Registers the handlers of the orders/* actions built so far.

#include "app/after_commit_effects.hpp"
#include "orders/model/order_hooks.hpp"
#include "shop/caller.hpp"

namespace velmora::app {

void register_orders_actions();

// The sending of the session's store's pending fiscal records after commit.
AfterCommitEffect fiscal_submission_effect(const SignedInSession& session);

// The order hooks: the ticket feature's operations and the cash shift gate.
const orders::OrderHooks& order_hooks();

// orders/update_client, orders/convert_invoice, orders/cancel.
void register_order_client_actions();

}  // namespace velmora::app
