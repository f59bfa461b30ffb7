#pragma once

// What an order group is now, read from its documents: status, payable,
// money settled and due, client and revision.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "orders/order_facts.hpp"

namespace velmora::orders {

struct OrderGroupSummaryPayload {
  std::int64_t order_group_id = 0;
  std::int64_t revision_order_id = 0;
  std::uint64_t group_revision = 0;
  std::int64_t current_order_id = 0;
  std::optional<std::int64_t> invoice_order_id;
  std::uint64_t invoices_in_force = 0;
  OrderStatus order_status = OrderStatus::Completed;
  std::optional<std::string> cancelled_at;
  PaymentStatus payment_status = PaymentStatus::Unpaid;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_address;
  std::optional<std::string> client_postal_code;
  std::optional<std::string> client_city;
  std::optional<std::string> client_email;
  Cents percent_discount_amount;
  Cents total_amount;
  Cents refunded_amount;
  Cents paid_cash_amount;
  Cents paid_card_amount;
  std::string discount_percentage;
  Cents fixed_discount_amount;
  Cents gift_card_amount_used;
  Cents client_amount_used;
  Cents client_amount_returned;
  Cents amount_due;
  Cents paid_amount;
};
VELMORA_JSON_RECORD(OrderGroupSummaryPayload, (),
                    (order_group_id, revision_order_id, group_revision, current_order_id, invoice_order_id,
                     invoices_in_force, order_status, cancelled_at, payment_status, client_id, client_phone,
                     client_tax_id, client_name, client_address, client_postal_code, client_city, client_email,
                     percent_discount_amount, total_amount, refunded_amount, paid_cash_amount, paid_card_amount,
                     discount_percentage, fixed_discount_amount, gift_card_amount_used, client_amount_used,
                     client_amount_returned, amount_due, paid_amount))

json::RecordMeta velmora_json_record_meta(const OrderGroupSummaryPayload*);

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
