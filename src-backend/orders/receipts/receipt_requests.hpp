#pragma once

// The order print and preview requests: the location check, the gathering
// of a document's receipt facts, the thermal print and preview, and the
// invoice print and preview (thermal roll or A4 page).

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "orders/receipts/receipt_facts.hpp"
#include "orders/receipts/receipt_records.hpp"
#include "print/print_command.hpp"
#include "printing/print_targets.hpp"
#include "printing/printing_context.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// The trimmed location; "location_name is required" when blank, "order does
// not exist" for any location but the caller's (byte for byte).
TextResult<std::string> resolve_order_location(const db::TerminalContext& request, std::string_view location_name);

Result<OrderReceiptFacts> load_order_receipt_facts(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                   const OrderReceiptPrintBody& body,
                                                   const printing::TerminalPrintSettings& settings,
                                                   std::string_view paper_size_text);

// The thermal job of the document for the printer (errors of the facts
// first, then of the printer selection; layout failures are INVALID_INPUT).
Result<printing::ThermalPrintJob> print_order_receipt(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                      const OrderReceiptPrintBody& body,
                                                      const printing::TerminalPrintSettings& settings,
                                                      std::string_view printer_id, std::string_view paper_size_text);

TextResult<OrderReceiptPreviewPayload> render_order_receipt_preview(const OrderReceiptFacts& facts);

Result<OrderReceiptPreviewPayload> preview_order_receipt(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                         const OrderReceiptPrintBody& body,
                                                         const printing::TerminalPrintSettings& settings,
                                                         std::string_view paper_size_text);

// orders/receipt_print and orders/receipt_preview: the target terminal's
// receipt printer and paper_size.
Result<print::PrintExecution> print_order_receipt_for_terminal(printing::PrintingContext& ctx,
                                                               const SignedInSession& session,
                                                               const OrderReceiptPrintBody& body);
Result<OrderReceiptPreviewPayload> preview_order_receipt_for_terminal(printing::PrintingContext& ctx,
                                                                      const SignedInSession& session,
                                                                      const OrderReceiptPrintBody& body);

// orders/invoice_print and orders/invoice_preview: the A4 page when the
// target terminal's invoice_paper_size is "A4", else the thermal document
// on its invoice paper (the preview without card slips).
Result<print::PrintExecution> print_order_invoice(printing::PrintingContext& ctx, const SignedInSession& session,
                                                  const OrderInvoicePrintBody& body);
Result<OrderReceiptPreviewPayload> preview_order_invoice(printing::PrintingContext& ctx, const SignedInSession& session,
                                                         const OrderInvoicePrintBody& body);

}  // namespace velmora::orders
