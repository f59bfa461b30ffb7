/*
 * Supplies the descriptions that go with the members of the order detail and collection payloads
 * in their JSON metadata. The record type is selected by overload on a pointer whose value is
 * never used, so no record has to exist.
 */
#include "orders/model/order_detail_records.hpp"

namespace velmora::orders {

// Entries name their member as text, so a member renamed in OrderDetailGroupPart has to be renamed
// here by hand as well. The table is static, so it outlives the call.
json::RecordMeta velmora_json_record_meta(const OrderDetailGroupPart*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "group", .doc = "The order group, with the `group_revision` the next change must send back."},
      {.member = "document",
       .doc = "This document as the related documents list it (`associated_orders` holds the group's other "
              "documents); every gift card mark stands once only, on the document that made the card."},
      {.member = "remaining_items",
       .doc = "The lines of the group's current document less what its refunds took back; `order_item_id` is the "
              "current line's own id."},
      {.member = "used_gift_card_numbers",
       .doc = "The gift cards this order group redeemed, shown even when their whole value became the remainder "
              "card."},
      {.member = "issued_gift_cards",
       .doc = "The cards this document issued: a checkout's remainder card, or the card of a refund, a "
              "cancellation, a payment paid back or an adjustment."},
      {.member = "group_issued_gift_cards", .doc = "The cards any document of the order group issued."},
      {.member = "money_movements", .doc = "The order group's money as it moved."},
      {.member = "in_store_ticket",
       .doc = "The ticket this order group paid at drop-off, while it is in the store; null otherwise."},
      {.member = "client_exists",
       .doc = "The order's client still exists, so what its balance paid goes back to it."}};
  return {.members = m};
}

// An exact match for this pointer type. Without it, a pointer to the payload could convert to one
// of its bases and select that base's table, or be ambiguous.
json::RecordMeta velmora_json_record_meta(const OrderDetailPayload*) { return {}; }

// Describes only the member that the collection adds; the inherited ones stay with their own
// records.
json::RecordMeta velmora_json_record_meta(const OrderCollectPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "collected_from_payment_sequence",
       .doc = "The `payment_sequence` of the first payment this collection recorded; its other payments follow it."}};
  return {.members = m};
}

}  // namespace velmora::orders
