#pragma once

// Registers the handlers of the orders/* actions built so far.

#include "app/after_commit.hpp"
#include "orders/order_loading.hpp"
#include "shop/caller.hpp"

namespace velmora::app {

void register_orders_actions();

// The order detail's ticket lookup over the ticket feature's hooks.
orders::InStoreTicketLookup orders_in_store_ticket_lookup();

// orders/update_client, orders/convert_invoice, orders/cancel.
void register_order_client_actions();

// The after-commit sending of the fiscal records an orders action wrote.
AfterCommitEffect orders_fiscal_submission(const SignedInSession& session);

}  // namespace velmora::app
