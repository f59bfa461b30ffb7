#pragma once

// What an order group is now, read from its documents: status, payable,
// money settled and due, client and revision.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "orders/model/order_group_summary.hpp"
#include "orders/reads/order_facts.hpp"

namespace velmora::orders {

struct OrderReadFacts : OrderGroupSummaryPayload {
  bool has_refundable_value = false;
};

// The list row of one group: the current document with the group's values.
struct OrderGroupSummaryRow {
  rows::orders_Row row;
  std::string root_invoice_number;
  std::int64_t paid_cash_amount = 0;
  std::int64_t paid_card_amount = 0;
  OrderReadFacts facts;
};

// "simplified" no, "full" yes, else the number's code R1..R4;
// DB_RUNTIME_UNAVAILABLE when the number carries no code.
Result<bool> document_is_full_invoice(const rows::orders_Row& row);

// The kinds a stored document reads as; DB_RUNTIME_UNAVAILABLE when one is no known text.
struct StoredDocumentKinds {
  InvoiceType invoice_type = InvoiceType::Simplified;
  DocumentType document_type = DocumentType::Ticket;
  bool is_invoice = false;
  OrderStatus order_status = OrderStatus::Completed;
};
Result<StoredDocumentKinds> stored_document_kinds(const rows::orders_Row& row);

Result<OrderReadFacts> compute_order_read_facts(const OrderFactsContext& ctx, const OrderGroupFacts& group);
Result<OrderReadFacts> read_facts_of_order_row(const OrderFactsContext& ctx, const rows::orders_Row& row);
Result<OrderGroupSummaryRow> build_order_group_summary_row(const OrderFactsContext& ctx, const OrderGroupFacts& group);
// Positions of the full invoices in force: the current document's, then its refunds'.
Result<std::vector<std::size_t>> list_invoices_in_force(const OrderFactsContext& ctx, const OrderGroupFacts& group);

}  // namespace velmora::orders
