/*
 * Builds the full document record from a stored order row, decides whether an in-store ticket is
 * passed on, and supplies the descriptions of record members. The `velmora_json_record_meta`
 * overloads never read their pointer; its type alone selects the record. The other two functions
 * work from their arguments and keep no state.
 */
#include "orders/model/orders_records.hpp"

#include "base/money.hpp"
#include "orders/reads/order_read_facts.hpp"

namespace velmora::orders {

// Lists only the members that need explaining. The text on `amount_due` also speaks for the paid
// amount and the payment status, so a change to either belongs there too.
json::RecordMeta velmora_json_record_meta(const OrderListItemPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "client_name",
       .doc = "The name frozen on the document, or the client's current name when it was given after issue."},
      {.member = "gift_card_amount_used",
       .doc = "The gift card deduction: the order's net of what its refunds returned (orders view), or the "
              "document's own (documents view; negative on a refund that returned it)."},
      {.member = "amount_due",
       .doc = "The order group's amount due, what it received (`paid_cents`) and payment status; only order group "
              "rows carry them."},
      {.member = "fiscal_send_failed", .doc = "Pending behind its chain's head record, whose last send failed in transport."},
      {.member = "match_reason", .doc = "Why a search lists the row; `None` outside a search."},
      {.member = "matched_invoice_number",
       .doc = "The full number of the document an invoice number search matched in the row's order group."},
      {.member = "ticket_numbers", .doc = "The tickets the order group's garments came from, ascending."},
      {.member = "is_in_store",
       .doc = "The ticket the order group paid at drop-off is still in the store, its garments with it."}};
  return {.members = m};
}

json::RecordMeta velmora_json_record_meta(const OrdersListPayload*) {
  static constexpr json::MemberMeta m[] = {{.member = "keyword_kind", .doc = "The kind of the search text; `None` without one."}};
  return {.members = m};
}

// `OrderDocumentTail` describes its `is_invoice` in the same words; the two texts have to change
// together.
json::RecordMeta velmora_json_record_meta(const AssociatedOrderSummaryPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "is_invoice",
       .doc = "The document was issued as a full invoice (`is_issued_as_full_invoice`): it prints and exports as an "
              "invoice."}};
  return {.members = m};
}

// Covers the second half of the document only; neither the first half nor the joined record has
// descriptions of its own.
json::RecordMeta velmora_json_record_meta(const OrderDocumentTail*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "line_discount_amount",
       .doc = "What its lines' own discounts took off them, frozen when it was written (a refund's: what they no "
              "longer take)."},
      {.member = "client_amount_returned", .doc = "Returned to the client's balance by the cancellation of this document."},
      {.member = "is_invoice",
       .doc = "The document was issued as a full invoice (`is_issued_as_full_invoice`): it prints and exports as an "
              "invoice."},
      {.member = "fiscal_rejection_action",
       .doc = "What reporting the document again takes, while its tax office holds a rejection the store reports again."}};
  return {.members = m};
}

// Sets what the row and the arguments can tell. The items, the payments, the fiscal fields, the
// tax breakdown and the associated orders keep their empty defaults, so a caller that needs them
// fills them in afterwards.
Result<OrderDocumentWithItems> build_order_document_record(const rows::orders_Row& row,
                                                           std::string_view root_invoice_number, std::int64_t cash,
                                                           std::int64_t card, std::int64_t change,
                                                           std::optional<std::string> cashier_name) {
  // The row's kinds are worked out before anything is copied; if that fails, the error is returned
  // and no half-filled record gets out.
  VELMORA_ASSIGN_OR_RETURN(auto kinds, stored_document_kinds(row));

  OrderDocumentWithItems out;
  // The group's number comes from its root document, while `visible_order_number` below comes from
  // this row. Both are shortened by the same function, so they differ when the row is not the
  // root.
  out.order_group_number = short_document_number(root_invoice_number);
  out.tax_id = row.tax_id;
  out.store_type = row.store_type;
  out.location_name = row.location_name;
  out.terminal_id = row.terminal_id;
  out.order_id = row.order_id;
  out.invoice_number = row.invoice_number;
  out.visible_order_number = short_document_number(row.invoice_number);
  // Writes the client's identity fields straight into `out`; no other statement here sets them.
  copy_client_snapshot(row, out);
  out.cashier_worker_id = row.cashier_worker_id;
  out.cashier_worker_name = std::move(cashier_name);
  out.tax_type = row.tax_type;
  out.subtotal = row.subtotal;
  out.tax_amount = row.tax_amount;
  out.discount_percentage = row.discount_percentage;
  out.percent_discount_amount = row.percent_discount_amount;
  out.fixed_discount_amount = row.fixed_discount_amount;
  out.fixed_discount_label = row.fixed_discount_label;
  out.gift_card_amount_used = row.gift_card_amount_used;
  out.client_amount_used = row.client_amount_used;
  out.discount_amount = row.discount_amount;
  out.line_discount_amount = row.line_discount_amount;
  out.total_amount = row.total_amount;
  // Cash, card and change are whole cents from the caller, not from the row. They are wrapped as
  // given, without being compared with `total_amount`.
  out.paid_cash_amount = Cents{cash};
  out.paid_card_amount = Cents{card};
  out.change_amount = Cents{change};
  out.client_amount_returned = row.client_amount_returned;
  // These four come from `kinds` and not from the row, whose own `invoice_type` is text.
  out.invoice_type = kinds.invoice_type;
  out.document_type = kinds.document_type;
  out.is_invoice = kinds.is_invoice;
  out.order_status = kinds.order_status;
  out.notes = row.notes;
  out.source_order_id = row.source_order_id;
  out.order_group_id = row.order_group_id;
  out.invoice_related_order_id = row.invoice_related_order_id;
  out.created_at = row.created_at;
  out.updated_at = row.updated_at;
  return out;
}

json::RecordMeta velmora_json_record_meta(const InStoreTicket*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "is_cancellable",
       .doc = "True when the order can be cancelled, and then it is cancelled together with this ticket."}};
  return {.members = m};
}

// The ticket comes back unchanged or not at all, so a returned ticket always has `is_cancellable`
// set. One that is cancellable and was paid at drop-off is still dropped once `has_left_store` is
// true.
std::optional<InStoreTicket> keep_in_store_ticket_if_cancellable(std::optional<InStoreTicket> ticket, bool paid_at_drop_off,
                                                                 bool has_left_store, bool under_current_method) {
  // The test for a missing ticket has to come first, because the last one reads through `ticket`.
  if (!ticket || !paid_at_drop_off || has_left_store || !under_current_method || !ticket->is_cancellable)
    return std::nullopt;
  return ticket;
}

}  // namespace velmora::orders
