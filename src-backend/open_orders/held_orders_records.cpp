/*
 * Attaches notes to chosen members of the held drop-off records: documentation text, or the
 * ts_optional mark on the list's paging members. An overload is picked by its record's pointer
 * type alone; the pointer has no name and is not read. Each one returns a description that refers
 * to a static table inside the function. The texts state rules, such as 1 to 200 ids, but nothing
 * here enforces them.
 */
#include "open_orders/held_orders_records.hpp"

namespace velmora::open_orders {

namespace {
constexpr std::string_view kPriceEditedDoc =
    " The cashier typed the price: taken back, it keeps it instead of the catalog's current one.";
}

json::RecordMeta velmora_json_record_meta(const HeldOrderLine*) {
  // Static because the returned RecordMeta refers to this array; a plain local would be gone once
  // the function returns.
  static constexpr json::MemberMeta m[] = {{.member = "price_edited", .doc = kPriceEditedDoc}};
  return {.members = m};
}

json::RecordMeta velmora_json_record_meta(const HeldOrderItemInput*) {
  static constexpr json::MemberMeta m[] = {{.member = "price_edited", .doc = kPriceEditedDoc}};
  return {.members = m};
}

json::RecordMeta velmora_json_record_meta(const HeldOrdersCreateInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "delivery_date", .doc = " Store-local `YYYY-MM-DD`."},
      {.member = "delivery_address",
       .doc = " Where the home delivery is taken (one line); only with home delivery."},
      {.member = "photos",
       .doc = " Photos uploaded for its garments (`POST /api/open-orders/photo`), by line."}};
  return {.members = m};
}

json::RecordMeta velmora_json_record_meta(const HeldOrdersDeleteInput*) {
  static constexpr json::MemberMeta m[] = {{.member = "held_order_ids", .doc = " 1 to 200 held drop-offs of this store."}};
  return {.members = m};
}

json::RecordMeta velmora_json_record_meta(const HeldOrdersListInput*) {
  static constexpr json::MemberMeta m[] = {{.member = "page", .ts_optional = true},
                                           {.member = "page_size", .ts_optional = true}};
  return {.members = m};
}

json::RecordMeta velmora_json_record_meta(const HeldOrderPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "garments",
       .doc = " Its first three garment lines, named by the screen as their garment (`item_id`) is now."},
      {.member = "total_amount", .doc = " The garments' estimate."}};
  return {.members = m};
}

json::RecordMeta velmora_json_record_meta(const HeldOrderDetailPayload*) {
  // The first two texts are the same as in HeldOrderPayload's table. Each record has its own
  // table, so a change of wording belongs in both.
  static constexpr json::MemberMeta m[] = {
      {.member = "garments",
       .doc = " Its first three garment lines, named by the screen as their garment (`item_id`) is now."},
      {.member = "total_amount", .doc = " The garments' estimate."},
      {.member = "is_home_delivery",
       .doc = " Held as a home delivery and its client still on file: a delivery needs a client."},
      {.member = "delivery_address", .doc = " The address it was held with; none when it comes back not taken home."}};
  return {.members = m};
}

}  // namespace velmora::open_orders
