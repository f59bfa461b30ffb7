#pragma once

// Registers the handlers of the orders/* actions built so far.

#include "app/after_commit_effects.hpp"
#include "orders/in_store_ticket_lookup.hpp"
#include "shop/caller.hpp"

namespace velmora::app {

void register_orders_actions();

// The sending of the session's store's pending fiscal records after commit.
AfterCommitEffect fiscal_submission_effect(const SignedInSession& session);

// The order detail's ticket lookup over the ticket feature's hooks.
orders::InStoreTicketLookup orders_in_store_ticket_lookup();

// orders/update_client, orders/convert_invoice, orders/cancel.
void register_order_client_actions();

}  // namespace velmora::app
