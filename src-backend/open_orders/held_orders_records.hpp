/*
 * Defines the shapes in which held drop-offs are requested, stored and answered, each listed again
 * in a macro that gives its JSON members. A HeldOrdersCreateInput becomes a HeldOrderDraft, whose
 * JSON is kept in the held_orders row and read back when the order is listed or taken. Listing
 * answers with the short HeldOrderPayload, taking with HeldOrderDetailPayload, which adds the
 * lines and photos. Prices, quantities and percentages are decimal strings, such as "9.00". A
 * struct and its macro list must change together.
 */
#pragma once

// Wire records of the held drop-offs: the stored draft and its lines, the
// request bodies of the held-order actions and their replies.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "open_orders/open_orders_records.hpp"

namespace velmora::open_orders {

// One stored line of a draft, also a taken held order's line.
struct HeldOrderLine {
  // Empty for a typed line that points at no catalog item.
  std::optional<std::int64_t> item_id;
  std::string name;
  std::string price;
  // For a measured unit this is the measure, not a count: 2.40 kg is still one piece in
  // piece_count.
  std::string quantity;
  ItemUnit unit = ItemUnit::Piece;
  std::string line_discount_percentage;
  std::optional<std::string> notes;
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
  bool price_edited = false;
  // Already less the discount: 12.00 x 1 with 10% off is kept as "10.80".
  std::string line_total_amount;
  friend bool operator==(const HeldOrderLine&, const HeldOrderLine&) = default;
};
// The order here matters. A draft is written in this order, and the reader also accepts a line as
// a bare array matched by position, so moving a member changes both the stored text and how such
// arrays are read.
VELMORA_JSON_RECORD(HeldOrderLine, (),
                    (item_id, name, price, quantity, unit, line_discount_percentage, notes, selected_attributes,
                     price_edited, line_total_amount))
json::RecordMeta velmora_json_record_meta(const HeldOrderLine*);

// The whole content of a held drop-off, as stored in `held_orders.draft`.
struct HeldOrderDraft {
  std::optional<std::string> delivery_date;
  // The default serves drafts built in code. Stored JSON without this member is refused, and one
  // such row fails the whole list.
  bool is_home_delivery = false;
  std::optional<std::string> delivery_address;
  std::optional<std::string> notes;
  // Photos are not part of the draft. A garment_photos row points here through held_order_id and
  // held_item_index, counted from 0, so the order of the lines must be kept.
  std::vector<HeldOrderLine> items;
  friend bool operator==(const HeldOrderDraft&, const HeldOrderDraft&) = default;
};
VELMORA_JSON_RECORD(HeldOrderDraft, (), (delivery_date, is_home_delivery, delivery_address, notes, items))

struct HeldOrderItemInput {
  // Unlike a stored line, a request's line has no unit and no total: both are filled in when the
  // order is held. An absent discount is stored as "0.00".
  std::optional<std::int64_t> item_id;
  std::string name;
  std::string price;
  std::string quantity;
  std::optional<std::string> line_discount_percentage;
  std::optional<std::string> notes;
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
  bool price_edited = false;
};
VELMORA_JSON_RECORD(HeldOrderItemInput, (),
                    (item_id, name, price, quantity, line_discount_percentage, notes, selected_attributes,
                     price_edited))
json::RecordMeta velmora_json_record_meta(const HeldOrderItemInput*);

struct HeldOrdersCreateInput {
  std::string held_order_id;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> delivery_date;
  // Absent counts as no home delivery, so a delivery address sent without this flag is refused.
  std::optional<bool> is_home_delivery;
  std::optional<std::string> delivery_address;
  std::optional<std::string> notes;
  std::vector<HeldOrderItemInput> items;
  // Each photo names a line by its index from 0. With two lines, index 2 is refused, and so is the
  // same photo given twice.
  std::vector<OpenOrdersPhotoInput> photos;
};
VELMORA_JSON_RECORD_NAMED(HeldOrdersCreateInput, "HeldOrderCreateBody", "HeldOrdersCreateInput", (),
                          (held_order_id, client_id, delivery_date, is_home_delivery, delivery_address, notes, items,
                           photos))
json::RecordMeta velmora_json_record_meta(const HeldOrdersCreateInput*);

struct HeldOrderCartTarget {
  // Written to the held order's taken_open_order_id, which is what takes it off the shelf.
  std::string open_order_id;
};
VELMORA_JSON_RECORD(HeldOrderCartTarget, (), (open_order_id))

// What a taken held order replaces; only the screen's cart.
struct HeldOrderReplaceTarget {
  // On the wire the alternative is named by "kind", with its own members beside it:
  // {"kind":"cart","open_order_id":"cart-1"}.
  std::variant<HeldOrderCartTarget> value;
};
VELMORA_JSON_TAGGED(HeldOrderReplaceTarget, "kind", "cart")

enum class HeldOrdersTakeAction { Replace };
VELMORA_JSON_ENUM(HeldOrdersTakeAction, (Replace, "replace"))

struct HeldOrdersTakeInput {
  std::string held_order_id;
  HeldOrdersTakeAction action = HeldOrdersTakeAction::Replace;
  HeldOrderReplaceTarget target;
};
VELMORA_JSON_RECORD_NAMED(HeldOrdersTakeInput, "Input", "HeldOrdersTakeInput", (), (held_order_id, action, target))

struct HeldOrdersDeleteInput {
  // One id that is unknown, already taken or repeated makes the whole request fail.
  std::vector<std::string> held_order_ids;
};
VELMORA_JSON_RECORD_NAMED(HeldOrdersDeleteInput, "HeldOrderDeleteBody", "HeldOrdersDeleteInput", (), (held_order_ids))
json::RecordMeta velmora_json_record_meta(const HeldOrdersDeleteInput*);

struct HeldOrderDeletePayload {
  std::int64_t deleted_count = 0;
};
VELMORA_JSON_RECORD(HeldOrderDeletePayload, (), (deleted_count))

struct HeldOrdersListInput {
  // Counted from 1, and 1 when absent; page_size may be 1 to 500, and is 50 when absent.
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
};
VELMORA_JSON_RECORD_NAMED(HeldOrdersListInput, "Input", "HeldOrdersListInput", (), (page, page_size))
json::RecordMeta velmora_json_record_meta(const HeldOrdersListInput*);

struct HeldOrderGarment {
  std::optional<std::int64_t> item_id;
  std::string name;
  friend bool operator==(const HeldOrderGarment&, const HeldOrderGarment&) = default;
};
VELMORA_JSON_RECORD(HeldOrderGarment, (), (item_id, name))

struct HeldOrderPhoto {
  std::int64_t item_index = 0;
  std::string garment_photo_id;
  friend bool operator==(const HeldOrderPhoto&, const HeldOrderPhoto&) = default;
};
VELMORA_JSON_RECORD(HeldOrderPhoto, (), (item_index, garment_photo_id))

struct HeldOrderPayload {
  std::string held_order_id;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_phone;
  std::vector<HeldOrderGarment> garments;
  // Sum of the piece quantities plus one for each measured line: 3 shirts and 2.40 kg of bedding
  // give "4.00".
  std::string piece_count;
  std::string total_amount;
  std::string created_at;
  friend bool operator==(const HeldOrderPayload&, const HeldOrderPayload&) = default;
};
VELMORA_JSON_RECORD(HeldOrderPayload, (),
                    (held_order_id, client_id, client_name, client_phone, garments, piece_count, total_amount,
                     created_at))
json::RecordMeta velmora_json_record_meta(const HeldOrderPayload*);

struct HeldOrderDetailPayload {
  std::string held_order_id;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_phone;
  std::vector<HeldOrderGarment> garments;
  std::string piece_count;
  std::string total_amount;
  std::string created_at;
  std::optional<std::string> delivery_date;
  bool is_home_delivery = false;
  std::optional<std::string> delivery_address;
  std::optional<std::string> notes;
  std::vector<HeldOrderLine> items;
  std::vector<HeldOrderPhoto> photos;
};
VELMORA_JSON_RECORD(HeldOrderDetailPayload, (),
                    (held_order_id, client_id, client_name, client_phone, garments, piece_count, total_amount,
                     created_at, delivery_date, is_home_delivery, delivery_address, notes, items, photos))
json::RecordMeta velmora_json_record_meta(const HeldOrderDetailPayload*);

struct HeldOrdersListOutput {
  std::vector<HeldOrderPayload> items;
  PaginationPayload pagination;
};
VELMORA_JSON_RECORD(HeldOrdersListOutput, (), (items, pagination))

}  // namespace velmora::open_orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderLine)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderDraft)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderItemInput)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrdersCreateInput)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderCartTarget)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrdersTakeInput)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrdersDeleteInput)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderDeletePayload)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrdersListInput)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderGarment)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderPhoto)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderPayload)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrderDetailPayload)
VELMORA_JSON_COMPILED(velmora::open_orders::HeldOrdersListOutput)
