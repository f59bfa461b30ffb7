/*
 * Binds the print and preview actions for order receipts, invoices and payment receipts. They
 * share one printing context, whose delivery gathers the prints meant for other terminals until
 * the action has succeeded.
 */
#include "app/bindings/order_print_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/bindings/printing_actions.hpp"
#include "orders/receipts/payment_receipt.hpp"
#include "orders/receipts/receipt_requests.hpp"
#include "printing/printing_context.hpp"

namespace velmora::app {

void register_order_print_actions() {
  // Previews go through the same binder; with nothing queued in the delivery they leave no print
  // behind.
  ActionBinder<printing::PrintingContext> bind(
      [](HandlerContext& hc) { return printing::PrintingContext{hc.crud, print_delivery(hc.app)}; },
      [](printing::PrintingContext& ctx) { return print_effects(ctx.delivery); });
  bind("orders/receipt_print", &orders::print_order_receipt_for_terminal);
  bind("orders/receipt_preview", &orders::preview_order_receipt_for_terminal);
  bind("orders/invoice_print", &orders::print_order_invoice);
  bind("orders/invoice_preview", &orders::preview_order_invoice);
  bind("orders/payment_receipt_print", &orders::print_order_payment_receipt);
}

}  // namespace velmora::app
