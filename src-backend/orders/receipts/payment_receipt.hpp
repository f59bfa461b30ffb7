#pragma once

// The payment receipt of a collection on an order group: what was handed
// over from a payment sequence on, what the group has received and what
// is still due, with the card slips of the collection.

#include "base/error.hpp"
#include "orders/receipts/receipt_records.hpp"
#include "print/print_command.hpp"
#include "printing/print_targets.hpp"
#include "printing/printing_context.hpp"
#include "shop/caller.hpp"

namespace velmora::orders {

// The job for the target terminal's receipt printer; the checks run in the
// order terminal, location, document, change_amount, payments.
Result<printing::ThermalPrintJob> print_payment_receipt(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                        const OrderPaymentReceiptPrintBody& body);

// orders/payment_receipt_print.
Result<print::PrintExecution> print_order_payment_receipt(printing::PrintingContext& ctx, const SignedInSession& session,
                                                          const OrderPaymentReceiptPrintBody& body);

}  // namespace velmora::orders
