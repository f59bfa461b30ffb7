#pragma once

// Registers the order print and preview actions (receipts, invoices,
// payment receipts).

namespace velmora::app {

void register_order_print_actions();

}  // namespace velmora::app
