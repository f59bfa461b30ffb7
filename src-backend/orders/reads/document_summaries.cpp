/*
 * Turns a stored orders row into its list entry, deriving the kinds from the row's texts first, so
 * that unreadable ones fail before anything is filled in.
 */
#include "orders/reads/document_summaries.hpp"

#include "base/money.hpp"
#include "orders/reads/order_read_facts.hpp"

namespace velmora::orders {

Result<AssociatedOrderSummaryPayload> summarize_associated_document(
    const rows::orders_Row& row, std::size_t position, const std::map<std::size_t, std::int64_t>& gift_card_by_position) {
  VELMORA_ASSIGN_OR_RETURN(auto kinds, stored_document_kinds(row));
  // The map is keyed by place in the caller's list, not by order id; with {1: 100, 2: 250},
  // position 2 gives 250 cents.
  auto gift = gift_card_by_position.find(position);
  AssociatedOrderSummaryPayload out;
  out.location_name = row.location_name;
  out.order_id = row.order_id;
  out.visible_order_number = short_document_number(row.invoice_number);
  out.total_amount = row.total_amount;
  out.gift_card_amount_used = Cents{gift == gift_card_by_position.end() ? 0 : gift->second};
  out.invoice_type = kinds.invoice_type;
  out.document_type = kinds.document_type;
  out.is_invoice = kinds.is_invoice;
  out.order_status = kinds.order_status;
  out.created_at = row.created_at;
  return out;
}

}  // namespace velmora::orders
