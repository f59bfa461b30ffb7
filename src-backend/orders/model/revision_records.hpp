/*
 * Defines what travels as JSON when an order is refunded or adjusted, and when either is
 * previewed. A preview body names an order and the wanted lines, and its reply gives the computed
 * amounts. The refund or adjustment body then carries the lines again, now with the money to move
 * and the group revision. Request amounts and quantities are text, while the totals in the replies
 * are Cents. Each struct is paired with a macro list of its members, and several have metadata
 * too, so these must stay in step.
 */
#pragma once

// Wire records of refunds, adjustments and their previews: the request
// bodies and the two preview replies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_detail_records.hpp"
#include "orders/model/orders_records.hpp"

namespace velmora::orders {

// One returned line, which points at the sold line by id. It carries no name, price or tax rate,
// so whoever handles it has to get those from the sold line.
struct OrderRefundItemInput {
  std::int64_t source_order_item_id = 0;
  // Text, not a number, like the quantity of an OrderLine, which remaining_order_items parses into
  // hundredths: "1.50" is 150 there.
  std::string quantity;
};
VELMORA_JSON_RECORD(OrderRefundItemInput, (), (source_order_item_id, quantity))

struct OrderRefundBody {
  std::int64_t order_id = 0;
  // Only the refund itself names a revision; OrderRefundPreviewBody has no such member.
  std::int64_t group_revision = 0;
  std::vector<OrderRefundItemInput> items;
  // Cash and card are separate, so one refund can be split, such as 20.00 in cash and 10.00 by
  // card for 30.00 in all.
  std::string refund_cash_amount;
  std::string refund_card_amount;
  // The preview body uses the same type, so the choice that was previewed can be sent on
  // unchanged.
  json::Defaulted<ReturnedDeductions> returned_deductions;
  std::optional<PaymentTransaction> card_transaction;
};
VELMORA_JSON_RECORD(OrderRefundBody, (),
                    (order_id, group_revision, items, refund_cash_amount, refund_card_amount, returned_deductions,
                     card_transaction))

inline json::RecordMeta velmora_json_record_meta(const OrderRefundBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "group_revision", .doc = revision_docs::kGroupRevision},
      {.member = "returned_deductions",
       .ts_optional = true,
       .doc = " The order's deductions this refund gives back (requirement U22), as the refund preview showed "
              "them; none when left out."},
      {.member = "card_transaction",
       .ts_optional = true,
       .doc = " The card terminal's approval of this refund's card amount; a card refund made by hand has none."}};
  return {.members = m};
}

// Asks with the same lines and deductions as OrderRefundBody but names no money, because the
// amounts are what the reply works out.
struct OrderRefundPreviewBody {
  std::int64_t order_id = 0;
  std::vector<OrderRefundItemInput> items;
  json::Defaulted<ReturnedDeductions> returned_deductions;
};
VELMORA_JSON_RECORD(OrderRefundPreviewBody, (), (order_id, items, returned_deductions))

inline json::RecordMeta velmora_json_record_meta(const OrderRefundPreviewBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "returned_deductions",
       .ts_optional = true,
       .doc = " The order's deductions the refund gives back (U22); none when left out."}};
  return {.members = m};
}

// One line of an adjustment or of its preview. It brings its own name, price and quantity, and
// both ids may be left out, whereas a refund line has to point at a sold line.
struct OrderRevisionItemInput {
  std::optional<std::int64_t> order_item_id;
  std::optional<std::int64_t> item_id;
  std::string name;
  std::string price;
  std::string quantity;
  // For this and the optional members below, left out is a state of its own, and code that reads
  // them has to test for it before using the value.
  std::optional<std::string> tax_rate;
  std::optional<std::string> line_discount_percentage;
  std::optional<std::string> notes;
  // The vector sits inside an optional, so a missing list and an empty list stay distinct.
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
};
// Members are named by hand here; a field that is only added to the struct would exist in C++ but
// not in the JSON.
VELMORA_JSON_RECORD(OrderRevisionItemInput, (),
                    (order_item_id, item_id, name, price, quantity, tax_rate, line_discount_percentage, notes,
                     selected_attributes))

inline json::RecordMeta velmora_json_record_meta(const OrderRevisionItemInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "order_item_id", .ts_optional = true},  {.member = "item_id", .ts_optional = true},
      {.member = "tax_rate", .ts_optional = true},       {.member = "line_discount_percentage", .ts_optional = true},
      {.member = "notes", .ts_optional = true},          {.member = "selected_attributes", .ts_optional = true}};
  return {.members = m};
}

struct OrderAdjustmentBody {
  std::int64_t order_id = 0;
  // Stands beside order_id, so an adjustment names two orders, while OrderPreviewBody names only
  // this one.
  std::int64_t source_order_id = 0;
  std::int64_t group_revision = 0;
  std::vector<OrderRevisionItemInput> items;
  // One body covers both directions of money: payments for what comes in, and the two refund
  // amounts below for what goes out.
  std::vector<PaymentInput> payments;
  // Both discounts are plain strings here, whereas OrderPreviewBody holds each in an optional and
  // lets it be left out.
  std::string discount_percentage;
  std::string fixed_discount_amount;
  std::string refund_cash_amount;
  std::string refund_card_amount;
  json::Defaulted<ReturnedDeductions> returned_deductions;
  std::optional<PaymentTransaction> card_transaction;
};
VELMORA_JSON_RECORD(OrderAdjustmentBody, (),
                    (order_id, source_order_id, group_revision, items, payments, discount_percentage,
                     fixed_discount_amount, refund_cash_amount, refund_card_amount, returned_deductions,
                     card_transaction))

inline json::RecordMeta velmora_json_record_meta(const OrderAdjustmentBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "group_revision", .doc = revision_docs::kGroupRevision},
      {.member = "payments", .doc = " Money received now."},
      {.member = "refund_cash_amount",
       .doc = " Money paid back now, in cash or by card (by card at most what the order holds by card); the "
              "deductions the adjusted order no longer holds are not paid back as money but come back on a gift "
              "card (the `discount_returned` of `OrderPreviewPayload`). This member is the cash part."},
      {.member = "returned_deductions",
       .ts_optional = true,
       .doc = " The order's deductions the adjustment gives back (U22), as previewed; none when left out."},
      {.member = "card_transaction",
       .ts_optional = true,
       .doc = " The card terminal's approval of the card amount paid back; a card paid back by hand has none."}};
  return {.members = m};
}

// Uses the line type of OrderAdjustmentBody, so previewed lines can be sent on as they are. It has
// no payments, pay-back amounts or revision.
struct OrderPreviewBody {
  std::int64_t source_order_id = 0;
  std::vector<OrderRevisionItemInput> items;
  std::optional<std::string> fixed_discount_amount;
  std::optional<std::string> discount_percentage;
  json::Defaulted<ReturnedDeductions> returned_deductions;
};
VELMORA_JSON_RECORD(OrderPreviewBody, (),
                    (source_order_id, items, fixed_discount_amount, discount_percentage, returned_deductions))

inline json::RecordMeta velmora_json_record_meta(const OrderPreviewBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "fixed_discount_amount", .ts_optional = true},
      {.member = "discount_percentage", .ts_optional = true},
      {.member = "returned_deductions",
       .ts_optional = true,
       .doc = " The order's deductions the adjustment gives back (U22); none when left out."}};
  return {.members = m};
}

// A refund line before it is written: no order_item_id of its own yet.
using RefundLineRecord = CheckoutOrderItemRecord<std::optional<std::int64_t>>;

// Describes a refund before it is written. The totals are Cents, but the rows of tax_breakdown
// hold rate, base and tax as text, the form load_order_tax_breakdown also produces.
struct OrderRefundPreviewPayload {
  Cents goods_amount;
  Cents paid_amount;
  Cents remaining_amount;
  Cents refund_amount;
  Cents discount_returned;
  ReturnedDeductionsPayload deductions;
  Cents added_due_amount;
  Cents subtotal;
  Cents tax_amount;
  Cents total_amount;
  Cents fixed_discount_amount;
  Cents gift_card_amount_used;
  Cents client_amount_used;
  Cents percent_discount_amount;
  std::vector<RefundLineRecord> items;
  std::vector<CheckoutTaxBreakdownRecord> tax_breakdown;
};
VELMORA_JSON_RECORD(OrderRefundPreviewPayload, (),
                    (goods_amount, paid_amount, remaining_amount, refund_amount, discount_returned, deductions,
                     added_due_amount, subtotal, tax_amount, total_amount, fixed_discount_amount,
                     gift_card_amount_used, client_amount_used, percent_discount_amount, items, tax_breakdown))

struct OrderPreviewPayload {
  Cents subtotal;
  Cents tax_amount;
  Cents total_amount;
  Cents discount_amount;
  Cents percent_discount_amount;
  Cents fixed_discount_amount;
  Cents gift_card_amount_used;
  Cents client_amount_used;
  std::vector<CheckoutTaxBreakdownRecord> tax_breakdown;
  // The line type differs from the refund preview, which answers with RefundLineRecord, although
  // many of the totals have the same names in both replies.
  std::vector<CheckoutLine> lines;
  // If 60.00 was received and 10.00 given as change, 50.00 is settled. A new total of 30.00 then
  // leaves 20.00 to pay back, and a new total of 65.00 leaves 15.00 to collect or owe.
  Cents settled_amount;
  // Not part of settled_amount, which counts cash and card only. Adding the two together would mix
  // money with value that returns on a gift card.
  Cents discount_returned;
  ReturnedDeductionsPayload deductions;
};
VELMORA_JSON_RECORD(OrderPreviewPayload, (),
                    (subtotal, tax_amount, total_amount, discount_amount, percent_discount_amount,
                     fixed_discount_amount, gift_card_amount_used, client_amount_used, tax_breakdown, lines,
                     settled_amount, discount_returned, deductions))

inline json::RecordMeta velmora_json_record_meta(const OrderPreviewPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "settled_amount",
       .doc = " What the order group settled: cash and card received, less change and what was paid back. An "
              "adjustment pays back what this exceeds the new total by; what it falls short of is collected or "
              "stays due."},
      {.member = "discount_returned",
       .doc = " The gift card discount and client balance the adjusted order no longer holds: the amount of the "
              "gift card the adjustment issues."},
      {.member = "deductions",
       .doc = " The gift card discount and client balance the order holds, as lines of the adjustment (U22): what "
              "of each goes back, chosen (`returned_deductions`) or because the garments kept cannot hold it all "
              "(`is_forced`)."}};
  return {.members = m};
}

}  // namespace velmora::orders

// Lists the bodies and replies that travel whole. OrderRefundItemInput and OrderRevisionItemInput
// only occur inside them and have no line here.
VELMORA_JSON_COMPILED(velmora::orders::OrderRefundBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderRefundPreviewBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderAdjustmentBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderPreviewBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderRefundPreviewPayload)
VELMORA_JSON_COMPILED(velmora::orders::OrderPreviewPayload)
