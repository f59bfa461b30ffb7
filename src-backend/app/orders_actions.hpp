#pragma once

// Registers the handlers of the orders/* actions built so far.

#include "orders/order_loading.hpp"

namespace velmora::app {

void register_orders_actions();

// The order detail's ticket lookup over the ticket feature's hooks.
orders::InStoreTicketLookup orders_in_store_ticket_lookup();

}  // namespace velmora::app
