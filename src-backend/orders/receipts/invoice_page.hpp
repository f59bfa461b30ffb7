#pragma once

// The A4 page of an issued full invoice: a self-contained HTML document
// with its style sheet, fiscal QR code and, for a print, the card slips.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/card_slip.hpp"
#include "base/error.hpp"
#include "orders/receipts/receipt_facts.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct InvoicePageRequest {
  std::string location_name;
  std::int64_t order_id = 0;
};

// The page's style sheet (40 rules).
std::string_view invoice_page_style();

// What the page shows beside the document.
struct InvoicePageInputs {
  std::string shop_name;
  InvoiceIssuer issuer;
  std::string issued_at_text;  // FECHA
  std::vector<std::string> rectification_lines;
  std::vector<std::string> gift_card_numbers;
  std::optional<std::string> header_text;
};

// The page of a loaded document; failures are texts (INVALID_INPUT).
TextResult<std::string> build_invoice_page(const OrderDocument& document, const InvoicePageInputs& inputs);

// Loads the document and what the page shows. Blank location: INVALID_INPUT
// "location_name is required"; no such order: "order does not exist"; F2 and
// R5: "invoice HTML is only supported for full invoices".
Result<std::string> render_order_invoice_html(crud::CrudContext& ctx, const InvoicePageRequest& request,
                                              const std::optional<std::string>& header_text);

// The customer copies, then the merchant copies needed, as HTML inserted
// before the page's closing main tag; no slips leave the page unchanged.
std::string append_card_slips_to_invoice_html(std::string page, const std::vector<CardSlip>& slips);

// The terminal's "header_text" setting, trimmed; none when empty. No row:
// RUNTIME_STATE_INVALID "header_text is required".
Result<std::optional<std::string>> read_terminal_header_text(crud::CrudContext& ctx,
                                                             const db::TerminalContext& terminal);

}  // namespace velmora::orders
