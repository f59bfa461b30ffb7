/*
 * Declares the bodies that the JSON codec reads for a settlement and for its preview, with
 * documentation for some members attached through `velmora_json_record_meta`. Quantities,
 * percentages and confirmed amounts stay decimal text here and are parsed by the settlement steps,
 * so a decoded body has not been checked yet. Both bodies share the ticket and line records, while
 * the preview carries no payments, invoice type, notes or confirmation.
 */
#pragma once

// Request bodies of the pickup settlement and its preview: the tickets, the
// garments picked from each, the added lines and the payments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_enums.hpp"

namespace velmora::open_orders {

// One line may be picked in part: of 3 pieces, "1" takes one and the ticket stays in the store. A
// line may be named once per ticket.
struct TicketSettleItemInput {
  std::int64_t open_order_item_id = 0;
  std::string quantity;
};
VELMORA_JSON_RECORD(TicketSettleItemInput, (), (open_order_item_id, quantity))

inline json::RecordMeta velmora_json_record_meta(const TicketSettleItemInput*) {
  // Static, so the array is still there after the call when the returned meta refers to it.
  static constexpr json::MemberMeta m[] = {
      {.member = "quantity", .doc = " Pieces, or the whole measure of a measured garment."}};
  return {.members = m};
}

// `revision` is compared as exact text with that of the ticket read anew, and an empty `items` is
// refused.
struct TicketSettleTicketInput {
  std::string open_order_id;
  std::string revision;
  std::vector<TicketSettleItemInput> items;
};
VELMORA_JSON_RECORD(TicketSettleTicketInput, (), (open_order_id, revision, items))

inline json::RecordMeta velmora_json_record_meta(const TicketSettleTicketInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "revision", .doc = " The ticket's `revision` as read; a stale one is refused."},
      {.member = "items", .doc = " The garments picked up now; the rest stays in the store."}};
  return {.members = m};
}

struct OpenOrdersSettleInput {
  std::vector<TicketSettleTicketInput> tickets;
  std::vector<orders::CheckoutItemInput> items;
  std::optional<std::int64_t> client_id;
  // When absent, the sale is priced with "0.00".
  std::optional<std::string> discount_percentage;
  std::vector<orders::PaymentInput> payments;
  orders::InvoiceType invoice_type = orders::InvoiceType::Simplified;
  std::optional<std::string> notes;
  // Must match the computed remainder to the cent: 250 cents accepts "2.50". It stays absent when
  // there is no remainder.
  std::optional<std::string> confirmed_remainder_gift_card_amount;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersSettleInput, "TicketSettleInput", "OpenOrdersSettleInput", (),
                          (tickets, items, client_id, discount_percentage, payments, invoice_type, notes,
                           confirmed_remainder_gift_card_amount))

inline json::RecordMeta velmora_json_record_meta(const OpenOrdersSettleInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "tickets", .doc = " Tickets of one client picked up together; empty for a direct sale."},
      {.member = "client_id", .doc = " The client of a direct sale; a pickup takes the client of its tickets."},
      {.member = "invoice_type", .doc = " Only `simplified`: a full invoice comes from converting it later."},
      {.member = "confirmed_remainder_gift_card_amount",
       .doc = " The remainder gift card amount the cashier confirmed from the preview."}};
  return {.members = m};
}

// `prepare_settlement` refuses a body with neither tickets nor items, and a `client_id` sent
// beside tickets has to be theirs.
struct OpenOrdersSettlePreviewInput {
  std::vector<TicketSettleTicketInput> tickets;
  std::vector<orders::CheckoutItemInput> items;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> discount_percentage;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersSettlePreviewInput, "TicketSettlePreviewInput", "OpenOrdersSettlePreviewInput",
                          (), (tickets, items, client_id, discount_percentage))

}  // namespace velmora::open_orders

VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersSettleInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersSettlePreviewInput)
