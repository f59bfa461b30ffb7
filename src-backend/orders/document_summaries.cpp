/*
 * Builds the payload that shows one stored order row as an associated document: the coded texts
 * are parsed first, then the plain columns are copied over. A text that does not parse ends the
 * call with the database-unavailable error before the payload exists, so a caller never gets a
 * half-filled one.
 */
#include "orders/document_summaries.hpp"

#include "base/money.hpp"

namespace velmora::orders {

Result<AssociatedOrderSummaryPayload> summarize_associated_document(
    const rows::orders_Row& row, std::size_t position, const std::map<std::size_t, std::int64_t>& gift_card_by_position) {
  auto invoice_type = parse_invoice_type(row.invoice_type);
  if (!invoice_type) return db_unavailable(std::move(invoice_type).error());
  auto document_type = document_type_of(row.invoice_type, row.invoice_number);
  if (!document_type) return db_unavailable(std::move(document_type).error());
  auto is_invoice = is_issued_as_full_invoice(row.invoice_type, row.invoice_number);
  if (!is_invoice) return db_unavailable(std::move(is_invoice).error());
  auto status = parse_order_status(row.order_status);
  if (!status) return db_unavailable(std::move(status).error());
  auto gift = gift_card_by_position.find(position);
  AssociatedOrderSummaryPayload out;
  out.location_name = row.location_name;
  out.order_id = row.order_id;
  out.visible_order_number = short_document_number(row.invoice_number);
  out.total_amount = row.total_amount;
  // A position missing from the map means no gift card paid for that document: 0 cents is
  // formatted, not left blank.
  out.gift_card_amount_used = format_money_cents(gift == gift_card_by_position.end() ? 0 : gift->second);
  out.invoice_type = *invoice_type;
  out.document_type = *document_type;
  out.is_invoice = *is_invoice;
  out.order_status = *status;
  out.created_at = row.created_at;
  return out;
}

}  // namespace velmora::orders
