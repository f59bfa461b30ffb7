/*
 * Supplies the descriptions and optional-field marks that go with the JSON records of the tickets.
 * Each overload is picked by a pointer to its record type, and the pointer is unnamed and so never
 * read: it only selects the record. The overloads are declared beside their records in the header
 * and follow the same order. Members are named by string, so renaming a field there means renaming
 * it here as well.
 */
#include "open_orders/open_orders_records.hpp"

namespace velmora::open_orders {

// With the rule below, a quantity of 3 has 3 labels, 2.5 pieces have 1, and a garment weighing 4
// kilos has 1. `label_numbers` can be longer than `label_count` once some garments have left.
json::RecordMeta velmora_json_record_meta(const TicketLineInStore*) {
  // Static storage keeps the array in place after the return, so the returned meta may refer to
  // it.
  static constexpr json::MemberMeta m[] = {
      {.member = "quantity", .doc = " Pieces, or the measure (weight, area) of a measured garment."},
      {.member = "label_count",
       .doc = " Garment labels of what is in the store: one per whole piece, one for a fractional quantity or a "
              "measured line."},
      {.member = "label_numbers",
       .doc = " Every number the line's labels were given over the ticket: which of its garments left is not "
              "known, so a lost label is chosen among them all."}};
  return {.members = m};
}

// Describes 9 of the record's 24 members. A ticket of 5 pieces with a `piece_count` of 2 has had 3
// picked up.
json::RecordMeta velmora_json_record_meta(const TicketPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "revision",
       .doc = " What the client saw: client, delivery date, notes and garments, and of a ticket paid at drop-off "
              "its order group's revision. `update`, `delete` and `settle` refuse a stale one."},
      {.member = "is_home_delivery", .doc = " The garments are taken to the client. Not part of the revision."},
      {.member = "delivery_address",
       .doc = " Where a home delivery is taken, one line; none on a ticket the client picks up."},
      {.member = "is_long_uncollected", .doc = " In the store at least the store's `long_uncollected_days`."},
      {.member = "ready_at",
       .doc = " UTC, as `created_at`: when the ticket was marked ready; none while received."},
      {.member = "order_id", .doc = " The sale that paid the whole ticket at drop-off; none while paid at pickup."},
      {.member = "total_piece_count", .doc = " Pieces of this ticket now; picked up is this less `piece_count`."},
      {.member = "label_total", .doc = " The N of a garment label's \"n/N\"."},
      {.member = "estimated_amount",
       .doc = " What a pickup prices the garments still in the store at; not the ticket's total."}};
  return {.members = m};
}

// `kind` has no entry, as its two wire words are given with the enum.
json::RecordMeta velmora_json_record_meta(const TicketDeparturePayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "departed_at", .doc = " UTC, as `CURRENT_TIMESTAMP` stores it."},
      {.member = "order_id", .doc = " The newest sale of its garments, the order it opens; none when it left with nothing sold."}};
  return {.members = m};
}

// Only `photos` carries the optional mark, because it is the one field here held as
// `json::Defaulted` rather than in a `std::optional`.
json::RecordMeta velmora_json_record_meta(const OpenOrdersCreateInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "open_order_id", .doc = " The drop-off's own key (a UUID), made by the terminal when its draft starts."},
      {.member = "is_home_delivery", .doc = " The garments are taken to the client on the delivery date; needs a client."},
      {.member = "delivery_address", .doc = " Where a home delivery is taken, one line; only with home delivery."},
      {.member = "payment", .doc = " Pays the whole ticket now; absent, the garments are paid at pickup."},
      {.member = "photos", .ts_optional = true, .doc = " Photos uploaded before, put on their lines with the ticket."}};
  return {.members = m};
}

// The six fields that may be omitted are marked; `open_order_id` and `revision` are not listed, so
// they stay required. Designated initializers must keep the order of declaration, which is why
// `ts_optional` comes before `doc`.
json::RecordMeta velmora_json_record_meta(const OpenOrdersUpdateInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "client_id", .ts_optional = true},
      {.member = "delivery_date", .ts_optional = true},
      {.member = "notes", .ts_optional = true},
      {.member = "is_home_delivery",
       .ts_optional = true,
       .doc = "Omitted, the ticket stays as it is; a ticket paid at drop-off changes it too. Off clears the "
              "delivery address."},
      {.member = "delivery_address",
       .ts_optional = true,
       .doc = "The address of a home delivery, sent with turning it on or with another client (theirs); omitted, "
              "it stays. Changing it alone is `set_delivery_address`."},
      {.member = "items",
       .ts_optional = true,
       .doc = "The whole new set of garments; lines keep their `open_order_item_id`."}};
  return {.members = m};
}

// Neither address is marked optional here, though both can be null.
json::RecordMeta velmora_json_record_meta(const OpenOrdersSetDeliveryAddressInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "delivery_address_from", .doc = "The address the cashier saw on the ticket; none when it had none."},
      {.member = "delivery_address", .doc = "Blank clears it."}};
  return {.members = m};
}

// The flag on the returned meta covers the whole record, so no member needs its own mark. By the
// keyword rule, 1234567 is a ticket number, while the eight digits 12345678 are searched among the
// clients.
json::RecordMeta velmora_json_record_meta(const OpenOrdersListInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "client_id", .doc = " Only the tickets of this client."},
      {.member = "keyword",
       .doc = " 1 to 7 digits are a ticket number (`parse_order_keyword`); other text finds the client by a\n word "
              "of the name, the phone or the tax id (`build_client_search_filter`)."},
      {.member = "overdue", .doc = " Only tickets whose delivery date has passed."},
      {.member = "status", .doc = " Only tickets in this processing status."},
      {.member = "long_uncollected", .doc = " Only tickets long uncollected (`LongUncollected`)."},
      {.member = "home_delivery",
       .doc = " Only tickets taken to the client's home (true) or waiting at the counter (false)."},
      {.member = "sort_order",
       .doc = " The direction of the drop-off times the list is sorted by: ascending when omitted."}};
  return {.members = m, .ts_all_optional = true};
}

// `rack` has three meanings, so both the mark and the nested optional in the header are needed:
// left out, cleared, or set. `status` has no such choice and is sent each time.
json::RecordMeta velmora_json_record_meta(const OpenOrdersSetStatusInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "open_order_ids", .doc = "1 to 200 in-store tickets of this store."},
      {.member = "rack", .ts_optional = true, .doc = "Omitted keeps each ticket's rack; blank or null clears it."}};
  return {.members = m};
}

// The id needs no words, but the revision does: cancelling is refused when the ticket changed
// after it was read.
json::RecordMeta velmora_json_record_meta(const OpenOrdersDeleteInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "revision", .doc = "The ticket as the cashier saw it; a changed ticket is not cancelled."}};
  return {.members = m};
}

// No member is described; the overload exists to mark both as optional, since a pickup may be
// asked for by ticket number or by client.
json::RecordMeta velmora_json_record_meta(const OpenOrdersPickupInput*) {
  return {.ts_all_optional = true};
}

// The ticket id matters to the price: lines the ticket already has are priced as kept ones, not as
// new.
json::RecordMeta velmora_json_record_meta(const OpenOrdersPreviewInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "open_order_id",
       .doc = "The ticket being edited: its kept lines are priced as `update` prices them."},
      {.member = "items", .doc = "The garments `update` would store."}};
  return {.members = m};
}

// The flag tells the terminal what paper is out of date, as the old labels carry numbers and an
// n/N that no longer hold.
json::RecordMeta velmora_json_record_meta(const OpenOrdersUpdateOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "is_renumbered",
       .doc = "The garments' pieces changed and the ticket numbered its labels again: its client's copy and every "
              "label are printed again."}};
  return {.members = m};
}

// Input order is the only link between a total and its garment, because the reply repeats no line
// ids.
json::RecordMeta velmora_json_record_meta(const TicketEditPreviewPayload*) {
  static constexpr json::MemberMeta m[] = {{.member = "line_total_amounts", .doc = "Each line's total, in input order."}};
  return {.members = m};
}

// `tickets` needs no entry; `departure` explains why the list can be empty for a number that
// exists.
json::RecordMeta velmora_json_record_meta(const OpenOrdersPickupOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "departure",
       .doc = " The ticket number asked for has left the store; none for tickets found in the store."}};
  return {.members = m};
}

// The day is sent with the counts so a client can tell which local date they belong to, even when
// its own clock differs.
json::RecordMeta velmora_json_record_meta(const OpenOrdersDeliveryDateCountsOutput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "today", .doc = " The store-local `YYYY-MM-DD` of now the counts are relative to."}};
  return {.members = m};
}

}  // namespace velmora::open_orders
