/*
 * Shapes the answers about orders as plain structs, each paired with a JSON description of its
 * members. A list page joins its rows, its paging and a summary; a full document is put together
 * by inheritance from a head and a tail and then gets its items. The descriptions name the members
 * by hand, so a new field has to be added in both places. Rows and documents hold their amounts as
 * `Cents`, while the summary holds decimal texts.
 */
#pragma once

// The records in which the backend answers for orders: the list page, one
// list row, related documents, payments and the full document record.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "fiscal/fiscal_record_enums.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_group_summary.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

using fiscal::FiscalEnvironment;
using fiscal::FiscalProvider;
using fiscal::FiscalRejectionAction;
using fiscal::FiscalStatus;

struct OrdersSummaryPayload {
  std::int64_t sales_orders = 0;
  std::int64_t refund_orders = 0;
  std::int64_t net_orders = 0;
  // The totals are texts with two decimals, not `Cents`. They start at "0.00", so a summary that
  // nothing was added to still reads as an amount.
  std::string cash_total = "0.00";
  std::string card_total = "0.00";
  std::string grand_total = "0.00";
};
// The second argument names the base records, none here, and the third the record's own members.
VELMORA_JSON_RECORD(OrdersSummaryPayload, (), (sales_orders, refund_orders, net_orders, cash_total, card_total, grand_total))

struct OrderListItemPayload {
  std::string invoice_number;
  std::string location_name;
  std::int64_t order_id = 0;
  std::string visible_order_number;
  std::string created_at;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_name;
  std::optional<std::int64_t> cashier_worker_id;
  std::optional<std::string> cashier_worker_name;
  Cents cash_amount;
  Cents card_amount;
  Cents gift_card_amount_used;
  Cents total_amount;
  // This and the next two belong to order group rows. Empty means the row carries no such value,
  // which is different from an amount of zero.
  std::optional<Cents> amount_due;
  std::optional<Cents> paid_amount;
  std::optional<PaymentStatus> payment_status;
  // The defaults describe a completed simplified ticket, so code that fills a row has to set all
  // three; a forgotten one would look like a real value.
  InvoiceType invoice_type = InvoiceType::Simplified;
  DocumentType document_type = DocumentType::Ticket;
  OrderStatus order_status = OrderStatus::Completed;
  std::optional<FiscalProvider> fiscal_provider;
  std::optional<FiscalStatus> fiscal_status;
  std::optional<std::string> fiscal_error_message;
  bool fiscal_send_failed = false;
  std::optional<OrderMatchReason> match_reason;
  // May name another document than the row's `invoice_number`, because the match can be anywhere
  // in the order group.
  std::optional<std::string> matched_invoice_number;
  // A list, because the garments of one order group can come from several tickets.
  std::vector<std::int64_t> ticket_numbers;
  bool is_in_store = false;
};
VELMORA_JSON_RECORD(OrderListItemPayload, (),
                    (invoice_number, location_name, order_id, visible_order_number, created_at, client_id, client_name,
                     cashier_worker_id, cashier_worker_name, cash_amount, card_amount, gift_card_amount_used,
                     total_amount, amount_due, paid_amount, payment_status, invoice_type, document_type, order_status,
                     fiscal_provider, fiscal_status, fiscal_error_message, fiscal_send_failed, match_reason,
                     matched_invoice_number, ticket_numbers, is_in_store))
json::RecordMeta velmora_json_record_meta(const OrderListItemPayload*);

struct OrdersListPayload {
  std::vector<OrderListItemPayload> items;
  PaginationPayload pagination;
  OrdersSummaryPayload summary;
  // Tells the caller how the search text was read: "42" is a number, "F2-0000015" an invoice
  // number and "Ana" a client.
  std::optional<OrderKeywordKind> keyword_kind;
};
VELMORA_JSON_RECORD(OrdersListPayload, (), (items, pagination, summary, keyword_kind))
json::RecordMeta velmora_json_record_meta(const OrdersListPayload*);

// The short form of a document, used for the entries of `associated_orders` in a full document. It
// has the total and the gift card part but no split into cash and card.
struct AssociatedOrderSummaryPayload {
  std::string location_name;
  std::int64_t order_id = 0;
  std::string visible_order_number;
  Cents total_amount;
  Cents gift_card_amount_used;
  InvoiceType invoice_type = InvoiceType::Simplified;
  DocumentType document_type = DocumentType::Ticket;
  bool is_invoice = false;
  OrderStatus order_status = OrderStatus::Completed;
  std::string created_at;
};
VELMORA_JSON_RECORD(AssociatedOrderSummaryPayload, (),
                    (location_name, order_id, visible_order_number, total_amount, gift_card_amount_used, invoice_type,
                     document_type, is_invoice, order_status, created_at))
json::RecordMeta velmora_json_record_meta(const AssociatedOrderSummaryPayload*);

// One payment of a document, listed in the `payments` of `OrderDocumentTail`. Its time and its
// transaction may both be missing, so readers have to handle a payment without either.
struct PaymentRecord {
  std::int64_t payment_sequence = 0;
  PaymentMethod payment_method = PaymentMethod::Cash;
  Cents amount;
  std::optional<std::string> paid_at;
  std::optional<PaymentTransaction> transaction;
};
VELMORA_JSON_RECORD(PaymentRecord, (), (payment_sequence, payment_method, amount, paid_at, transaction))

struct OrdersMoneyMovement {
  // Always present here, unlike in `PaymentRecord`. The movement names no order and no sequence
  // number, so it cannot be traced back to a document from this record alone.
  std::string paid_at;
  PaymentMethod payment_method = PaymentMethod::Cash;
  Cents amount;
};
VELMORA_JSON_RECORD(OrdersMoneyMovement, (), (paid_at, payment_method, amount))

// One line of a document; `Id` is the type of `order_item_id`.
template <class Id>
struct CheckoutOrderItemRecord {
  // Starts as 0 for a plain integer id and as empty for an optional one.
  Id order_item_id{};
  std::optional<std::int64_t> source_order_item_id;
  std::optional<std::int64_t> order_id;
  std::optional<std::int64_t> item_id;
  std::string name;
  Cents price;
  // A text, like the tax rate and the discount percentage below, so its decimals are passed on as
  // written and not rounded through a binary fraction.
  std::string quantity;
  std::string tax_rate;
  std::string line_discount_percentage;
  Cents line_discount_amount;
  Cents line_subtotal;
  Cents line_tax_amount;
  Cents line_total_amount;
  // An absent list and an empty list are two different values here.
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
  std::optional<std::string> notes;
  std::optional<AdjustmentKind> adjustment_kind;
  std::optional<std::string> gift_card_number;
  // A line can carry this number while the id below is empty, so the number does not prove that
  // the id is there.
  std::optional<std::int64_t> source_ticket_number;
  std::optional<std::string> source_open_order_id;
  ItemUnit unit = ItemUnit::Piece;
  // Described inside the class because the record is a template; the other records here use
  // `VELMORA_JSON_RECORD` outside theirs. The two friend functions below are found through the
  // type of their pointer argument and add the name and the member notes.
  BOOST_DESCRIBE_CLASS(CheckoutOrderItemRecord, (),
                       (order_item_id, source_order_item_id, order_id, item_id, name, price, quantity, tax_rate,
                        line_discount_percentage, line_discount_amount, line_subtotal, line_tax_amount,
                        line_total_amount, selected_attributes, notes, adjustment_kind, gift_card_number,
                        source_ticket_number, source_open_order_id, unit),
                       (), ())
  friend json::RecordInfo velmora_json_record_info(const CheckoutOrderItemRecord*) {
    // Both id types share this one name; the difference between them is carried by the type
    // parameter in the notes below.
    return {"CheckoutOrderItemRecord", "CheckoutOrderItemRecord"};
  }
  friend json::RecordMeta velmora_json_record_meta(const CheckoutOrderItemRecord*) {
    static constexpr json::MemberMeta m[] = {
        {.member = "order_item_id", .ts_type = "Id"},
        {.member = "line_discount_amount",
         .doc = "What the line's own discount took off it, signed as the line; a refund line's is the difference, "
                "like its amount."},
        {.member = "line_total_amount",
         .doc = "The line's own amount, before the order's deductions (`checkout::goods_line_amounts`); a refund "
                "line's is the whole line at what is left after the refund less at what was left before."},
        {.member = "source_ticket_number", .doc = "The number of the ticket the garment came from, frozen as the line prints it."},
        {.member = "source_open_order_id",
         .doc = "That ticket (`open_orders.open_order_id`); none on a line of a ticket that left before V2."}};
    // `ts_reference` follows `Id`: `std::int64_t` gives "number", and any other type gives "number
    // | null". That fits the optional id, but a third id type would be shown as nullable as well.
    return {.members = m,
            .ts_parameters = "<Id = number | null>",
            .ts_reference = std::is_same_v<Id, std::int64_t> ? "CheckoutOrderItemRecord<number>"
                                                               : "CheckoutOrderItemRecord<number | null>"};
  }
};

// The full record of one document, spread into the detail after `items`;
// in two halves, each within the description's member limit.
struct OrderDocumentHead {
  // Taken from the group's root document, while `visible_order_number` belongs to this document.
  std::string order_group_number;
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::int64_t order_id = 0;
  std::string invoice_number;
  std::string visible_order_number;
  // The client's fields are all optional, so a document can be written without a client or with
  // only some of the details known.
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_address;
  std::optional<std::string> client_postal_code;
  std::optional<std::string> client_city;
  std::optional<std::string> client_email;
  std::optional<std::int64_t> cashier_worker_id;
  std::optional<std::string> cashier_worker_name;
  std::string tax_type;
  Cents subtotal;
  Cents tax_amount;
  std::string discount_percentage;
  Cents percent_discount_amount;
  Cents fixed_discount_amount;
  // The label may be missing while the amount above it is always there, so the amount and not the
  // label tells whether there is a fixed discount.
  std::optional<std::string> fixed_discount_label;
  Cents gift_card_amount_used;
  Cents client_amount_used;
  Cents discount_amount;
};
// The second half holds the money received, the kinds, the links to other documents and the fiscal
// state. A field added here also needs its place in the member list below.
struct OrderDocumentTail {
  Cents line_discount_amount;
  Cents total_amount;
  Cents paid_cash_amount;
  Cents paid_card_amount;
  Cents change_amount;
  Cents client_amount_returned;
  // The single payments, beside the sums by method above. Nothing in this struct keeps the two in
  // step, so code that changes one has to take care of the other.
  std::vector<PaymentRecord> payments;
  InvoiceType invoice_type = InvoiceType::Simplified;
  DocumentType document_type = DocumentType::Ticket;
  bool is_invoice = false;
  OrderStatus order_status = OrderStatus::Completed;
  std::optional<std::string> notes;
  // Of the three links to other documents only `order_group_id` is always present; the source and
  // the related order may be missing.
  std::optional<std::int64_t> source_order_id;
  std::int64_t order_group_id = 0;
  std::optional<std::int64_t> invoice_related_order_id;
  // The fiscal fields are all optional and start empty, so an unset status cannot be mistaken for
  // a real one.
  std::optional<FiscalProvider> fiscal_provider;
  std::optional<FiscalEnvironment> fiscal_environment;
  std::optional<FiscalStatus> fiscal_status;
  std::optional<std::string> fiscal_error_message;
  std::optional<std::string> fiscal_qr_payload;
  std::optional<FiscalRejectionAction> fiscal_rejection_action;
  std::string created_at;
  std::string updated_at;
  std::vector<CheckoutTaxBreakdownRecord> tax_breakdown;
  std::vector<AssociatedOrderSummaryPayload> associated_orders;
};
// The names in both lists must match the struct members exactly, since they refer to the members
// themselves.
VELMORA_JSON_RECORD(OrderDocumentHead, (),
                    (order_group_number, tax_id, store_type, location_name, terminal_id, order_id, invoice_number,
                     visible_order_number, client_id, client_phone, client_tax_id, client_name, client_address,
                     client_postal_code, client_city, client_email, cashier_worker_id, cashier_worker_name, tax_type,
                     subtotal, tax_amount, discount_percentage, percent_discount_amount, fixed_discount_amount,
                     fixed_discount_label, gift_card_amount_used, client_amount_used, discount_amount))
VELMORA_JSON_RECORD(OrderDocumentTail, (),
                    (line_discount_amount, total_amount, paid_cash_amount, paid_card_amount, change_amount,
                     client_amount_returned, payments, invoice_type, document_type, is_invoice, order_status, notes,
                     source_order_id, order_group_id, invoice_related_order_id, fiscal_provider, fiscal_environment,
                     fiscal_status, fiscal_error_message, fiscal_qr_payload, fiscal_rejection_action, created_at,
                     updated_at, tax_breakdown, associated_orders))
json::RecordMeta velmora_json_record_meta(const OrderDocumentTail*);

// The two halves must not declare the same member name: access through the joined record would
// then be ambiguous and would not compile.
struct OrderDocumentRecord : OrderDocumentHead, OrderDocumentTail {};
// Lists the halves as bases and no member of its own, so a field added to a half needs no change
// here.
VELMORA_JSON_RECORD(OrderDocumentRecord, (OrderDocumentHead, OrderDocumentTail), ())

struct OrderDocumentWithItems : OrderDocumentRecord {
  // The id of a line is optional here, so readers must accept a line without one.
  std::vector<CheckoutOrderItemRecord<std::optional<std::int64_t>>> items;
};
VELMORA_JSON_RECORD(OrderDocumentWithItems, (OrderDocumentRecord), (items))

// The document record of a stored row with its cash, card and change.
Result<OrderDocumentWithItems> build_order_document_record(const rows::orders_Row& row,
                                                           std::string_view root_invoice_number, std::int64_t cash,
                                                           std::int64_t card, std::int64_t change,
                                                           std::optional<std::string> cashier_name);

// The ticket paid at drop-off still in the store, kept only while it can be cancelled.
struct InStoreTicket {
  std::string open_order_id;
  std::int64_t ticket_number = 0;
  // Starts false, so a ticket for which nothing set it is dropped by
  // `keep_in_store_ticket_if_cancellable`.
  bool is_cancellable = false;
};
VELMORA_JSON_RECORD(InStoreTicket, (), (open_order_id, ticket_number, is_cancellable))
json::RecordMeta velmora_json_record_meta(const InStoreTicket*);
// Accepts an empty ticket and returns it as empty, so callers need not test for one first.
std::optional<InStoreTicket> keep_in_store_ticket_if_cancellable(std::optional<InStoreTicket> ticket, bool paid_at_drop_off,
                                                                 bool has_left_store, bool under_current_method);

}  // namespace velmora::orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::orders::OrdersSummaryPayload)
VELMORA_JSON_COMPILED(velmora::orders::OrderListItemPayload)
VELMORA_JSON_COMPILED(velmora::orders::OrdersListPayload)
VELMORA_JSON_COMPILED(velmora::orders::AssociatedOrderSummaryPayload)
VELMORA_JSON_COMPILED(velmora::orders::PaymentRecord)
VELMORA_JSON_COMPILED(velmora::orders::OrdersMoneyMovement)
VELMORA_JSON_COMPILED(velmora::orders::OrderDocumentHead)
VELMORA_JSON_COMPILED(velmora::orders::OrderDocumentTail)
VELMORA_JSON_COMPILED(velmora::orders::OrderDocumentRecord)
VELMORA_JSON_COMPILED(velmora::orders::OrderDocumentWithItems)
VELMORA_JSON_COMPILED(velmora::orders::CheckoutOrderItemRecord<std::int64_t>)
VELMORA_JSON_COMPILED(velmora::orders::CheckoutOrderItemRecord<std::optional<std::int64_t>>)
