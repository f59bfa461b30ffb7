/*
 * Carries a sale through checkout, settlement and refund as plain data, and fixes how most of that
 * data looks as JSON. Request records hold money and quantities as text; validation turns a
 * CheckoutItemInput, with an optional CheckoutLineSource, into a PricedLine whose amounts are
 * Cents. The later records report what a settlement wrote, collected or would charge. A wire type
 * is declared in steps that must agree: the struct, its VELMORA_JSON_RECORD member list, an
 * optional velmora_json_record_meta overload, and a VELMORA_JSON_COMPILED entry outside the
 * namespace.
 */
#pragma once

// Wire records of a checkout: a line as sent, a priced line, a payment and
// the returned deductions of a refund.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "catalog/catalog_records.hpp"
#include "orders/model/card_records.hpp"
#include "orders/model/order_enums.hpp"

namespace velmora::orders {

using catalog::CheckoutSelectedAttributeInput;

// A line before any check, so its numeric text may still be malformed, negative or out of range;
// validate_checkout_item decides. An empty item_id marks a line typed by hand, which may not carry
// selected attributes, though an empty list of them passes. open_order_item_id points at a stored
// ticket line and is separate from the catalog's item_id.
struct CheckoutItemInput {
  std::optional<std::int64_t> open_order_item_id;
  std::optional<std::int64_t> item_id;
  // Defaulted lets the key be left out, which gives an empty string, while an explicit null is
  // still a decoding error. The rule that a line needs a name is therefore enforced in validation
  // and not by the codec.
  json::Defaulted<std::string> name;
  std::string price;
  std::string quantity;
  std::optional<std::string> tax_rate;
  std::optional<std::string> line_discount_percentage;
  std::optional<std::string> notes;
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
  // Its presence turns the line into a deduction. Validation then wants a negative amount and a
  // zero line discount, and a negative price without a kind is refused.
  std::optional<AdjustmentKind> adjustment_kind;
  std::optional<std::string> gift_card_number;
};
// The order of this list is wire format: the array form is read by position, with tax_rate right
// after quantity. Moving a name here changes what existing array bodies mean, even if the struct
// stays as it is.
VELMORA_JSON_RECORD(CheckoutItemInput, (),
                    (open_order_item_id, item_id, name, price, quantity, tax_rate, line_discount_percentage, notes,
                     selected_attributes, adjustment_kind, gift_card_number))

inline json::RecordMeta velmora_json_record_meta(const CheckoutItemInput*) {
  // The table has static storage, so it outlives the call whatever the returned RecordMeta keeps
  // of it. The function's pointer parameter is unnamed and unread; its type alone selects the
  // overload.
  static constexpr json::MemberMeta m[] = {
      {.member = "name", .doc = "Required on every line except a client balance line, which is never stored."},
      {.member = "adjustment_kind", .trim_text = true, .array_defaulted = true},
      {.member = "tax_rate", .ts_optional = true, .doc = " Needed only when the store has several tax rates."}};
  return {.members = m};
}

// What only the server fills on a line: the ticket a picked garment came from.
struct CheckoutLineSource {
  // These fields sit outside CheckoutItemInput, whose decoder refuses unknown keys, so a request
  // body cannot name a source ticket or a unit. The ticket number and the open order id are two
  // different references, for example 1007 and "ticket-9".
  std::optional<std::int64_t> source_ticket_number;
  std::optional<std::string> source_open_order_id;
  ItemUnit unit = ItemUnit::Piece;
};

// The priced sale line; its members follow the line's own three on the wire.
struct PricedSaleLine {
  std::optional<std::int64_t> item_id;
  std::string name;
  Cents price;
  std::string quantity;
  ItemUnit unit = ItemUnit::Piece;
  std::string tax_rate;
  std::string line_discount_percentage;
  Cents line_discount_amount;
  // Prices include tax, so the subtotal is taken out of the discounted total. For 10.00 x 3 less
  // 33.33% at 21%: the discount is 10.00, the total 20.00, the subtotal 16.53 and the tax 3.47,
  // and the last two add up to the total. An adjustment line has rate "0.00" and subtotal "0.00",
  // with its negative amount in the total.
  Cents line_subtotal;
  Cents line_tax_amount;
  Cents line_total_amount;
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
  std::optional<std::string> notes;
};
VELMORA_JSON_RECORD(PricedSaleLine, (),
                    (item_id, name, price, quantity, unit, tax_rate, line_discount_percentage, line_discount_amount,
                     line_subtotal, line_tax_amount, line_total_amount, selected_attributes, notes))

inline json::RecordMeta velmora_json_record_meta(const PricedSaleLine*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "quantity", .doc = " Pieces, or the measure (weight, area) of a measured garment."},
      {.member = "line_discount_amount", .doc = " What the line's own discount took off it (`goods_line_amounts`)."}};
  return {.members = m};
}

// Inheriting lets code that works on a PricedSaleLine take a checkout line unchanged, while the
// record below names the base separately from the three members added here.
struct CheckoutLine : PricedSaleLine {
  std::optional<AdjustmentKind> adjustment_kind;
  std::optional<std::string> gift_card_number;
  std::optional<std::int64_t> source_ticket_number;
};
VELMORA_JSON_RECORD(CheckoutLine, (PricedSaleLine), (adjustment_kind, gift_card_number, source_ticket_number))

// A priced line with the ticket references the order writer stores.
struct PricedLine {
  // The two references next to the line are kept out of CheckoutLine and so out of its JSON;
  // PricedLine itself has no codec.
  CheckoutLine line;
  std::optional<std::int64_t> open_order_item_id;
  std::optional<std::string> source_open_order_id;
};

struct PaymentInput {
  PaymentMethod payment_method = PaymentMethod::Cash;
  // Still text after decoding, unlike the Cents of the priced records, so a decoded payment says
  // nothing yet about whether the amount is a valid number.
  std::string amount;
  std::optional<PaymentTransaction> transaction;
};
VELMORA_JSON_RECORD(PaymentInput, (), (payment_method, amount, transaction))

inline json::RecordMeta velmora_json_record_meta(const PaymentInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "transaction",
       .doc = "The card terminal's approval behind a card payment; manual payments have none."}};
  return {.members = m};
}

struct CheckoutTaxBreakdownRecord {
  std::string tax_rate;
  Cents taxable_base;
  Cents tax_amount;
  // Compares all three members, which lets a whole breakdown be checked as one vector. Rows are
  // also built by position, as in {"21.00", "16.53", "3.47"}, so the member order matters to
  // callers.
  friend bool operator==(const CheckoutTaxBreakdownRecord&, const CheckoutTaxBreakdownRecord&) = default;
};
VELMORA_JSON_RECORD(CheckoutTaxBreakdownRecord, (), (tax_rate, taxable_base, tax_amount))

struct ReturnedDeductions {
  // Both flags start false, so a default record chooses to return neither deduction.
  bool gift_card = false;
  bool balance = false;
};
VELMORA_JSON_RECORD(ReturnedDeductions, (), (gift_card, balance))

inline json::RecordMeta velmora_json_record_meta(const ReturnedDeductions*) {
  static constexpr json::MemberMeta m[] = {{.member = "gift_card", .doc = " The gift card discount the order holds."},
                                           {.member = "balance", .doc = " The client balance the order holds."}};
  return {.members = m};
}

struct ReturnedDeductionPayload {
  // Say the order holds 20.00 and the garments kept can hold 15.00: 5.00 is returned if the
  // deduction is not chosen, 20.00 if it is. If they can hold nothing, 20.00 is returned and
  // is_forced is true.
  Cents held_amount;
  Cents returned_amount;
  bool is_forced = false;
  friend bool operator==(const ReturnedDeductionPayload&, const ReturnedDeductionPayload&) = default;
};
VELMORA_JSON_RECORD(ReturnedDeductionPayload, (), (held_amount, returned_amount, is_forced))

inline json::RecordMeta velmora_json_record_meta(const ReturnedDeductionPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "held_amount", .doc = " What the order holds of it."},
      {.member = "returned_amount",
       .doc = " What of it goes back into the new gift card: all of it when chosen, else what the garments kept "
              "cannot hold."},
      {.member = "is_forced",
       .doc = " All of it goes back, chosen or not: the garments kept hold none of it. Its line is chosen and "
              "cannot be undone."}};
  return {.members = m};
}

struct ReturnedDeductionsPayload {
  // An empty optional and a record of zero amounts are different values, both on comparison and
  // for a reader of the payload.
  std::optional<ReturnedDeductionPayload> gift_card;
  std::optional<ReturnedDeductionPayload> balance;
  friend bool operator==(const ReturnedDeductionsPayload&, const ReturnedDeductionsPayload&) = default;
};
VELMORA_JSON_RECORD(ReturnedDeductionsPayload, (), (gift_card, balance))

// The sale document a checkout or a payment at drop-off wrote.
struct GeneratedOrderResponse {
  std::string location_name;
  std::int64_t order_id = 0;
  std::string invoice_number;
  std::string visible_order_number;
  Cents total_amount;
  Cents paid_cash_amount;
  Cents paid_card_amount;
  Cents received_amount;
  Cents change_amount;
  Cents amount_due;
  // Empty when no card was issued. A fixed discount of 50.00 on goods of 30.00, for instance, uses
  // 30.00 and leaves a remainder of 20.00.
  std::optional<std::string> remainder_gift_card_number;
};
VELMORA_JSON_RECORD(GeneratedOrderResponse, (),
                    (location_name, order_id, invoice_number, visible_order_number, total_amount, paid_cash_amount,
                     paid_card_amount, received_amount, change_amount, amount_due, remainder_gift_card_number))

inline json::RecordMeta velmora_json_record_meta(const GeneratedOrderResponse*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "received_amount", .doc = " Cash and card handed over, before change."},
      {.member = "amount_due", .doc = " The part of the payable left as the order group's amount due."},
      {.member = "remainder_gift_card_number",
       .doc = " The card issued for a negative adjustment remainder in this settlement."}};
  return {.members = m};
}

// What a pickup collected on a sale paid at drop-off that still owed.
struct TicketSettleCollection {
  std::string location_name;
  std::int64_t order_id = 0;
  // Marks where this collection begins among the payments of the order, since the sale may already
  // have payments from drop-off.
  std::int64_t first_payment_sequence = 0;
  Cents collected_amount;
  Cents paid_cash_amount;
  Cents paid_card_amount;
  Cents amount_due;
};
VELMORA_JSON_RECORD(TicketSettleCollection, (),
                    (location_name, order_id, first_payment_sequence, collected_amount, paid_cash_amount,
                     paid_card_amount, amount_due))

inline json::RecordMeta velmora_json_record_meta(const TicketSettleCollection*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "first_payment_sequence",
       .doc = " The first of the payments written on `order_id`; the collection's payment receipt prints from it."}};
  return {.members = m};
}

struct TicketSettlePayload {
  // The three results are independent: a pickup can close tickets or collect money without writing
  // a new order, so readers must test this before using it.
  std::optional<GeneratedOrderResponse> order;
  std::vector<std::int64_t> closed_ticket_numbers;
  std::vector<TicketSettleCollection> collections;
};
VELMORA_JSON_RECORD(TicketSettlePayload, (), (order, closed_ticket_numbers, collections))

inline json::RecordMeta velmora_json_record_meta(const TicketSettlePayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "order", .doc = " Null when only garments paid at drop-off were picked up."},
      {.member = "closed_ticket_numbers", .doc = " Tickets closed because every garment was picked up."}};
  return {.members = m};
}

struct TicketSettlePreviewLine {
  std::optional<std::int64_t> open_order_item_id;
  std::string name;
  Cents price;
  std::string quantity;
  ItemUnit unit = ItemUnit::Piece;
  Cents line_total_amount;
  // Tells a zero total that comes from an earlier payment apart from a line that simply costs
  // nothing.
  bool paid = false;
};
VELMORA_JSON_RECORD(TicketSettlePreviewLine, (),
                    (open_order_item_id, name, price, quantity, unit, line_total_amount, paid))

inline json::RecordMeta velmora_json_record_meta(const TicketSettlePreviewLine*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "open_order_item_id", .doc = " Null for a line added at checkout."},
      {.member = "line_total_amount", .doc = " \"0.00\" for a garment whose ticket was paid at drop-off."},
      {.member = "paid", .doc = " The garment's ticket was paid at drop-off: it is picked up without paying."}};
  return {.members = m};
}

struct TicketSettlePreviewPayload {
  std::vector<TicketSettlePreviewLine> lines;
  std::string piece_count;
  Cents goods_amount;
  Cents fixed_discount_amount;
  Cents percent_discount_amount;
  Cents gift_card_amount_used;
  Cents client_amount_used;
  Cents deduction_amount;
  Cents negative_adjustment_remainder_amount;
  Cents total_amount;
  Cents collected_amount_due;
  Cents payable_amount;
};
VELMORA_JSON_RECORD(TicketSettlePreviewPayload, (),
                    (lines, piece_count, goods_amount, fixed_discount_amount, percent_discount_amount,
                     gift_card_amount_used, client_amount_used, deduction_amount,
                     negative_adjustment_remainder_amount, total_amount, collected_amount_due, payable_amount))

inline json::RecordMeta velmora_json_record_meta(const TicketSettlePreviewPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "deduction_amount", .doc = " Every deduction together: `goods_amount` less `total_amount`."},
      {.member = "negative_adjustment_remainder_amount",
       .doc = " Gift card and fixed discount value beyond the payable, issued as a new gift card at settlement."},
      {.member = "collected_amount_due",
       .doc = " What the sales paid at drop-off of the tickets this pickup empties still owe."},
      {.member = "payable_amount", .doc = " `total_amount` and `collected_amount_due` together."}};
  return {.members = m};
}

}  // namespace velmora::orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::orders::CheckoutItemInput)
VELMORA_JSON_COMPILED(velmora::orders::PricedSaleLine)
VELMORA_JSON_COMPILED(velmora::orders::CheckoutLine)
VELMORA_JSON_COMPILED(velmora::orders::PaymentInput)
VELMORA_JSON_COMPILED(velmora::orders::CheckoutTaxBreakdownRecord)
VELMORA_JSON_COMPILED(velmora::orders::ReturnedDeductions)
VELMORA_JSON_COMPILED(velmora::orders::ReturnedDeductionPayload)
VELMORA_JSON_COMPILED(velmora::orders::ReturnedDeductionsPayload)
VELMORA_JSON_COMPILED(velmora::orders::GeneratedOrderResponse)
VELMORA_JSON_COMPILED(velmora::orders::TicketSettleCollection)
VELMORA_JSON_COMPILED(velmora::orders::TicketSettlePayload)
VELMORA_JSON_COMPILED(velmora::orders::TicketSettlePreviewLine)
VELMORA_JSON_COMPILED(velmora::orders::TicketSettlePreviewPayload)
