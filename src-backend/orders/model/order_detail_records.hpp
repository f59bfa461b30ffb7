/*
 * Builds the answers by inheritance: a document with its items is joined to the group part, and
 * the collection's answer extends that with one sequence number. Each JSON record macro takes the
 * bases first and the record's own members second, so an inherited member is listed once, with the
 * struct that declares it. A collection request sends back the group revision it was based on, and
 * its answer carries the whole detail again, including the new revision.
 */
#pragma once

// The order detail every change of an order group answers with, its gift
// card entries, and the records of orders/detail and orders/collect.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_codec.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_group_summary.hpp"
#include "orders/model/orders_records.hpp"

namespace velmora::orders {

namespace revision_docs {
inline constexpr std::string_view kGroupRevision =
    " The order group as the cashier saw it (`OrderGroupSummaryPayload::group_revision`).";
}  // namespace revision_docs

struct OrdersIssuedGiftCard {
  std::string card_number;
  Cents amount;
  // Compares number and amount together, so the same card with another amount is a different
  // entry.
  friend bool operator==(const OrdersIssuedGiftCard&, const OrdersIssuedGiftCard&) = default;
};
VELMORA_JSON_RECORD(OrdersIssuedGiftCard, (), (card_number, amount))

// The members of the detail after the document's own.
struct OrderDetailGroupPart {
  OrderGroupSummaryPayload group;
  AssociatedOrderSummaryPayload document;
  std::vector<CheckoutOrderItemRecord<std::int64_t>> remaining_items;
  std::vector<std::string> used_gift_card_numbers;
  std::vector<OrdersIssuedGiftCard> issued_gift_cards;
  std::vector<OrdersIssuedGiftCard> group_issued_gift_cards;
  std::vector<OrdersMoneyMovement> money_movements;
  std::optional<InStoreTicket> in_store_ticket;
  // Starts as false, so a detail that was not filled in does not claim that a balance can be paid
  // back.
  bool client_exists = false;
};
VELMORA_JSON_RECORD(OrderDetailGroupPart, (),
                    (group, document, remaining_items, used_gift_card_numbers, issued_gift_cards,
                     group_issued_gift_cards, money_movements, in_store_ticket, client_exists))
json::RecordMeta velmora_json_record_meta(const OrderDetailGroupPart*);

// One document with its order group, as every change of the group answers.
struct OrderDetailPayload : OrderDocumentWithItems, OrderDetailGroupPart {};
// The last list is empty because the struct adds no members; everything in the JSON comes from the
// two bases.
VELMORA_JSON_RECORD(OrderDetailPayload, (OrderDocumentWithItems, OrderDetailGroupPart), ())
json::RecordMeta velmora_json_record_meta(const OrderDetailPayload*);  // its bases document their members

struct OrdersDetailInput {
  std::int64_t order_id = 0;
  std::string location_name;
};
VELMORA_JSON_RECORD_NAMED(OrdersDetailInput, "Input", "OrdersDetailInput", (), (order_id, location_name))

struct OrderCollectBody {
  std::int64_t order_id = 0;
  // Signed here, whereas OrderGroupSummaryPayload holds the revision as an unsigned number, so
  // comparing the two needs a deliberate conversion.
  std::int64_t group_revision = 0;
  std::vector<PaymentInput> payments;
};
VELMORA_JSON_RECORD(OrderCollectBody, (), (order_id, group_revision, payments))

inline json::RecordMeta velmora_json_record_meta(const OrderCollectBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "group_revision", .doc = revision_docs::kGroupRevision}};
  return {.members = m};
}

// The sequence separates this collection's payments from earlier ones: with a value of 3, payments
// 1 and 2 were there before, and 3 and those after it are new.
struct OrderCollectPayload : OrderDetailPayload {
  std::int64_t collected_from_payment_sequence = 0;
};
VELMORA_JSON_RECORD(OrderCollectPayload, (OrderDetailPayload), (collected_from_payment_sequence))
json::RecordMeta velmora_json_record_meta(const OrderCollectPayload*);

}  // namespace velmora::orders

// These lines stand outside the namespace, hence the full names, and come after the records
// because they need the complete types and their metadata declarations.
VELMORA_JSON_COMPILED(velmora::orders::OrdersDetailInput)
VELMORA_JSON_COMPILED(velmora::orders::OrderDetailPayload)
VELMORA_JSON_COMPILED(velmora::orders::OrderCollectBody)
VELMORA_JSON_COMPILED(velmora::orders::OrderCollectPayload)
