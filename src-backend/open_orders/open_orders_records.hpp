/*
 * Defines what the ticket actions receive and return as JSON: the ticket as read with its lines
 * and money, then the requests, then the replies built from them. Each struct is followed by a
 * macro that lists its fields for the codec, and by a `velmora_json_record_meta` declaration where
 * fields need descriptions or optional marks. A new field must join the struct and its macro list,
 * and a new record also the list of compiled codecs at the end. Amounts that can outgrow 64 bits
 * are `WideCents`; quantities, percentages and rates travel as text.
 */
#pragma once

// Wire records of the drop-off tickets: the ticket as read, its lines and
// money, the request bodies of the ticket actions and their replies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "orders/model/checkout_records.hpp"
#include "orders/model/order_enums.hpp"

namespace velmora::open_orders {

using orders::CheckoutItemInput;
using orders::CheckoutSelectedAttributeInput;
using orders::ItemUnit;

// Processing state of a ticket that is in the store. A ticket that left is told by
// `TicketDepartureKind` instead, so there is no third state here.
enum class TicketStatus { Received, Ready };
// These words are the wire form; changing one changes what clients must send and read, while the
// C++ names can change freely.
VELMORA_JSON_ENUM(TicketStatus, (Received, "received"), (Ready, "ready"))

enum class TicketDepartureKind { PickedUp, Cancelled };
// Picked up or cancelled, the ticket is no longer in the store; `TicketDeparturePayload` adds when
// and, for a sale, the order.
VELMORA_JSON_ENUM(TicketDepartureKind, (PickedUp, "picked_up"), (Cancelled, "cancelled"))

// A ticket stored before money was bounded can pass 64 bits: written whole.
struct TicketMoneyPayload {
  // All three are wide, as what is paid or due of such a ticket can be as large as its total.
  WideCents total_amount;
  WideCents paid_amount;
  WideCents due_amount;
  friend bool operator==(const TicketMoneyPayload&, const TicketMoneyPayload&) = default;
};
// The macro sees only the names listed, so a field left out of the list is unknown to the codec.
VELMORA_JSON_RECORD(TicketMoneyPayload, (), (total_amount, paid_amount, due_amount))

struct TicketLineInStore {
  // Text rather than a number, so that 2.5 pieces or a weight keep their decimals exactly.
  std::string quantity;
  Cents price;
  std::string tax_rate;
  std::string line_discount_percentage;
  // Plain `Cents`: one line is held in 64 bits, and it is the sum over lines that may need more.
  Cents line_total_amount;
  std::int32_t label_count = 0;
  std::vector<std::int64_t> label_numbers;
};
VELMORA_JSON_RECORD(TicketLineInStore, (),
                    (quantity, price, tax_rate, line_discount_percentage, line_total_amount, label_count, label_numbers))

json::RecordMeta velmora_json_record_meta(const TicketLineInStore*);

// One garment line over the ticket's whole life. The piece counts cover what was brought and what
// was taken, while `in_store` holds the quantity, price and labels of what is still there.
struct TicketLine {
  std::int64_t open_order_item_id = 0;
  std::optional<std::int64_t> item_id;
  std::string name;
  ItemUnit unit = ItemUnit::Piece;
  std::string total_piece_count;
  std::string picked_piece_count;
  // Optional around a list, so no attributes given and an empty list stay distinct.
  std::optional<std::vector<CheckoutSelectedAttributeInput>> selected_attributes;
  std::optional<std::string> notes;
  // Readers must allow for its absence; price and labels exist only inside it, not on the line
  // itself.
  std::optional<TicketLineInStore> in_store;
};
VELMORA_JSON_RECORD(TicketLine, (),
                    (open_order_item_id, item_id, name, unit, total_piece_count, picked_piece_count,
                     selected_attributes, notes, in_store))

struct TicketPayload {
  // The ticket's key, made by the terminal at drop-off. `ticket_number` is the short one, and it
  // runs per store.
  std::string open_order_id;
  // Sent back unchanged with an update or a delete, which are refused if the ticket has changed
  // since.
  std::string revision;
  std::int64_t ticket_number = 0;
  // A ticket may have no client; name and phone are then absent too, so each is optional by
  // itself.
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_phone;
  std::optional<std::string> delivery_date;
  bool is_home_delivery = false;
  std::optional<std::string> delivery_address;
  bool is_overdue = false;
  bool is_long_uncollected = false;
  TicketStatus status = TicketStatus::Received;
  std::optional<std::string> rack;
  std::optional<std::string> ready_at;
  std::optional<std::string> notes;
  // Present from the start on a ticket paid at drop-off, and what keeps it out of the report's
  // estimate.
  std::optional<std::int64_t> order_id;
  TicketMoneyPayload money;
  // Pieces in the store now, against `total_piece_count` for the ticket as a whole; both are text,
  // as they may be fractional.
  std::string piece_count;
  std::string total_piece_count;
  std::vector<TicketLine> items;
  std::int64_t label_total = 0;
  // Wide for the same reason as `money`, being a sum over lines.
  WideCents estimated_amount;
  std::string created_at;
  std::string updated_at;
};
VELMORA_JSON_RECORD(TicketPayload, (),
                    (open_order_id, revision, ticket_number, client_id, client_name, client_phone, delivery_date,
                     is_home_delivery, delivery_address, is_overdue, is_long_uncollected, status, rack, ready_at,
                     notes, order_id, money, piece_count, total_piece_count, items, label_total, estimated_amount,
                     created_at, updated_at))

json::RecordMeta velmora_json_record_meta(const TicketPayload*);

// Sent in place of a ticket that is no longer in the store, so the caller can tell a departed
// number from an unknown one.
struct TicketDeparturePayload {
  TicketDepartureKind kind = TicketDepartureKind::PickedUp;
  std::string departed_at;
  std::optional<std::int64_t> order_id;
  friend bool operator==(const TicketDeparturePayload&, const TicketDeparturePayload&) = default;
};
VELMORA_JSON_RECORD(TicketDeparturePayload, (), (kind, departed_at, order_id))

json::RecordMeta velmora_json_record_meta(const TicketDeparturePayload*);

// ---- requests ----------------------------------------------------------

struct OpenOrdersPhotoInput {
  // Points into the `items` of the same drop-off. The type excludes negatives, but not an index
  // past the last line.
  std::uint64_t item_index = 0;
  std::string garment_photo_id;
};
// The first name given is the short one, the second repeats the C++ name.
VELMORA_JSON_RECORD_NAMED(OpenOrdersPhotoInput, "TicketPhotoInput", "OpenOrdersPhotoInput", (),
                          (item_index, garment_photo_id))

struct TicketDropOffPaymentInput {
  // The sale has its own list of lines, apart from the `items` of the drop-off that contains it.
  std::vector<CheckoutItemInput> items;
  std::optional<std::string> discount_percentage;
  std::vector<orders::PaymentInput> payments;
  orders::InvoiceType invoice_type = orders::InvoiceType::Simplified;
  std::optional<std::string> notes;
  std::optional<std::string> confirmed_remainder_gift_card_amount;
};
VELMORA_JSON_RECORD(TicketDropOffPaymentInput, (),
                    (items, discount_percentage, payments, invoice_type, notes, confirmed_remainder_gift_card_amount))

struct OpenOrdersCreateInput {
  // Made before the request is sent, so a repeated request carries the same key and can be
  // recognised as the same drop-off.
  std::string open_order_id;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> delivery_date;
  std::optional<std::string> notes;
  // Optional rather than defaulted to false, so a request that says nothing differs from one that
  // says no.
  std::optional<bool> is_home_delivery;
  std::optional<std::string> delivery_address;
  std::vector<CheckoutItemInput> items;
  std::optional<TicketDropOffPaymentInput> payment;
  // `Defaulted` lets a client leave the list out, while the code still deals with a plain vector
  // type.
  json::Defaulted<std::vector<OpenOrdersPhotoInput>> photos;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersCreateInput, "TicketCreateInput", "OpenOrdersCreateInput", (),
                          (open_order_id, client_id, delivery_date, notes, is_home_delivery, delivery_address, items,
                           payment, photos))

json::RecordMeta velmora_json_record_meta(const OpenOrdersCreateInput*);

// A partial change: fields left out keep what the ticket has. Only the id and the revision are
// needed each time.
struct OpenOrdersUpdateInput {
  std::string open_order_id;
  std::string revision;
  // Two optionals give three cases: outer empty means omitted and unchanged, inner empty means
  // null and cleared, and a value sets it. Flattening them would make leaving out a client the
  // same as removing it.
  std::optional<std::optional<std::int64_t>> client_id;
  std::optional<std::optional<std::string>> delivery_date;
  std::optional<std::optional<std::string>> notes;
  // One optional is enough, as the flag can be turned on or off but never cleared.
  std::optional<bool> is_home_delivery;
  std::optional<std::optional<std::string>> delivery_address;
  // The list replaces the whole set, so a garment missing from it is taken as removed; an omitted
  // list changes none.
  std::optional<std::vector<CheckoutItemInput>> items;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersUpdateInput, "TicketUpdateInput", "OpenOrdersUpdateInput", (),
                          (open_order_id, revision, client_id, delivery_date, notes, is_home_delivery,
                           delivery_address, items))

json::RecordMeta velmora_json_record_meta(const OpenOrdersUpdateInput*);

// Has no `revision`, since the home delivery fields are not part of it. The address the cashier
// saw takes its place as the state the change was based on.
struct OpenOrdersSetDeliveryAddressInput {
  std::string open_order_id;
  std::optional<std::string> delivery_address_from;
  std::optional<std::string> delivery_address;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersSetDeliveryAddressInput, "TicketDeliveryAddressInput",
                          "OpenOrdersSetDeliveryAddressInput", (), (open_order_id, delivery_address_from,
                                                                    delivery_address))

json::RecordMeta velmora_json_record_meta(const OpenOrdersSetDeliveryAddressInput*);

// Filters of the ticket list; each is optional, and an absent one does not narrow the result.
struct OpenOrdersListInput {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
  std::optional<std::int64_t> client_id;
  std::optional<std::string> keyword;
  std::optional<std::string> delivery_date_from;
  std::optional<std::string> delivery_date_to;
  std::optional<bool> overdue;
  std::optional<TicketStatus> status;
  std::optional<bool> long_uncollected;
  // Three cases: absent lists both kinds, true only home deliveries, false only tickets waiting at
  // the counter.
  std::optional<bool> home_delivery;
  std::optional<SortOrder> sort_order;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersListInput, "TicketListInput", "OpenOrdersListInput", (),
                          (page, page_size, client_id, keyword, delivery_date_from, delivery_date_to, overdue, status,
                           long_uncollected, home_delivery, sort_order))

json::RecordMeta velmora_json_record_meta(const OpenOrdersListInput*);

// One status and one rack for the whole batch of 1 to 200 tickets.
struct OpenOrdersSetStatusInput {
  std::vector<std::string> open_order_ids;
  TicketStatus status = TicketStatus::Received;
  // Nested as in `OpenOrdersUpdateInput`: omitted keeps each ticket's own rack, null clears all of
  // them, and a value puts the batch on one rack.
  std::optional<std::optional<std::string>> rack;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersSetStatusInput, "Input", "OpenOrdersSetStatusInput", (),
                          (open_order_ids, status, rack))

json::RecordMeta velmora_json_record_meta(const OpenOrdersSetStatusInput*);

// Looks up by the printed number instead of the key. Numbers run per store, so the number alone
// does not identify a ticket across the tenant.
struct OpenOrdersReadInput {
  std::int64_t ticket_number = 0;
};
// Six requests share the short name `Input`, so only the second name tells them apart.
VELMORA_JSON_RECORD_NAMED(OpenOrdersReadInput, "Input", "OpenOrdersReadInput", (), (ticket_number))

struct OpenOrdersDeleteInput {
  std::string open_order_id;
  std::string revision;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersDeleteInput, "Input", "OpenOrdersDeleteInput", (), (open_order_id, revision))

json::RecordMeta velmora_json_record_meta(const OpenOrdersDeleteInput*);

// Both fields are optional to the codec, so a body with neither still has a valid shape.
struct OpenOrdersPickupInput {
  std::optional<std::int64_t> ticket_number;
  std::optional<std::int64_t> client_id;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersPickupInput, "Input", "OpenOrdersPickupInput", (), (ticket_number, client_id))

json::RecordMeta velmora_json_record_meta(const OpenOrdersPickupInput*);

// Takes the garments in the form `update` would, without a revision, as a preview stores nothing.
struct OpenOrdersPreviewInput {
  std::string open_order_id;
  std::vector<CheckoutItemInput> items;
};
VELMORA_JSON_RECORD_NAMED(OpenOrdersPreviewInput, "Input", "OpenOrdersPreviewInput", (), (open_order_id, items))

json::RecordMeta velmora_json_record_meta(const OpenOrdersPreviewInput*);

// Empty because the counts depend only on the caller's store and the current day.
struct OpenOrdersDeliveryDateCountsInput {};
VELMORA_JSON_RECORD_NAMED(OpenOrdersDeliveryDateCountsInput, "Input", "OpenOrdersDeliveryDateCountsInput", (), ())

// ---- replies -----------------------------------------------------------

struct OpenOrdersCreateOutput {
  // The ticket is always present in the reply; the order beside it only when payment came with the
  // drop-off.
  TicketPayload ticket;
  std::optional<orders::GeneratedOrderResponse> order;  // the sale of a drop-off paid now
};
VELMORA_JSON_RECORD(OpenOrdersCreateOutput, (), (ticket, order))

struct OpenOrdersUpdateOutput {
  TicketPayload ticket;
  // When true, labels printed earlier no longer match the ticket.
  bool is_renumbered = false;
};
VELMORA_JSON_RECORD(OpenOrdersUpdateOutput, (), (ticket, is_renumbered))

json::RecordMeta velmora_json_record_meta(const OpenOrdersUpdateOutput*);

struct TicketEditPreviewPayload {
  // Same length and order as the request's `items`: the third total belongs to the third garment.
  std::vector<Cents> line_total_amounts;
  std::string piece_count;
  Cents total_amount;
  friend bool operator==(const TicketEditPreviewPayload&, const TicketEditPreviewPayload&) = default;
};
VELMORA_JSON_RECORD(TicketEditPreviewPayload, (), (line_total_amounts, piece_count, total_amount))

json::RecordMeta velmora_json_record_meta(const TicketEditPreviewPayload*);

struct OpenOrdersDeleteOutput {
  bool deleted = false;
};
VELMORA_JSON_RECORD(OpenOrdersDeleteOutput, (), (deleted))

struct OpenOrdersReadOutput {
  // Two optionals: a ticket still in the store fills the first, one that left the second.
  std::optional<TicketPayload> ticket;
  std::optional<TicketDeparturePayload> departure;
};
VELMORA_JSON_RECORD(OpenOrdersReadOutput, (), (ticket, departure))

struct OpenOrdersPickupOutput {
  // A list, as a client can have several tickets waiting, while a number finds at most one.
  std::vector<TicketPayload> tickets;
  std::optional<TicketDeparturePayload> departure;
};
VELMORA_JSON_RECORD(OpenOrdersPickupOutput, (), (tickets, departure))

json::RecordMeta velmora_json_record_meta(const OpenOrdersPickupOutput*);

// Kept apart from `pagination`, which deals with rows, not money. The due amount is sent rather
// than left for the client to subtract.
struct OpenOrdersListTotals {
  std::string piece_count;
  WideCents total_amount;  // the money sums in 128 bits
  WideCents paid_amount;
  WideCents due_amount;
  friend bool operator==(const OpenOrdersListTotals&, const OpenOrdersListTotals&) = default;
};
VELMORA_JSON_RECORD(OpenOrdersListTotals, (), (piece_count, total_amount, paid_amount, due_amount))

struct OpenOrdersListOutput {
  std::vector<TicketPayload> items;
  PaginationPayload pagination;
  OpenOrdersListTotals totals;
};
VELMORA_JSON_RECORD(OpenOrdersListOutput, (), (items, pagination, totals))

struct OpenOrdersDeliveryDateCountsOutput {
  // A ticket is late, due today or due tomorrow by this store-local day, which can differ from the
  // UTC day near midnight.
  std::string today;
  std::int64_t overdue_count = 0;
  std::int64_t today_count = 0;
  std::int64_t tomorrow_count = 0;
  friend bool operator==(const OpenOrdersDeliveryDateCountsOutput&, const OpenOrdersDeliveryDateCountsOutput&) =
      default;
};
VELMORA_JSON_RECORD(OpenOrdersDeliveryDateCountsOutput, (), (today, overdue_count, today_count, tomorrow_count))

json::RecordMeta velmora_json_record_meta(const OpenOrdersDeliveryDateCountsOutput*);

// The in-store figures a report carries.
struct InStoreTicketStats {
  // Counts paid and unpaid tickets alike, whereas `estimated_total` covers only the unpaid. The
  // late figures are a subset of the same tickets.
  std::int64_t ticket_count = 0;
  std::string piece_count;
  WideCents estimated_total;
  std::int64_t long_uncollected_ticket_count = 0;
  std::string long_uncollected_piece_count;
  // Compares piece counts as text, so 8.50 and 8.5 would differ; both computations in the tests
  // must write two decimals.
  friend bool operator==(const InStoreTicketStats&, const InStoreTicketStats&) = default;
};
VELMORA_JSON_RECORD(InStoreTicketStats, (),
                    (ticket_count, piece_count, estimated_total, long_uncollected_ticket_count,
                     long_uncollected_piece_count))

}  // namespace velmora::open_orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::open_orders::TicketMoneyPayload)
VELMORA_JSON_COMPILED(velmora::open_orders::TicketLineInStore)
VELMORA_JSON_COMPILED(velmora::open_orders::TicketLine)
VELMORA_JSON_COMPILED(velmora::open_orders::TicketPayload)
VELMORA_JSON_COMPILED(velmora::open_orders::TicketDeparturePayload)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPhotoInput)
VELMORA_JSON_COMPILED(velmora::open_orders::TicketDropOffPaymentInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersCreateInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersUpdateInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersSetDeliveryAddressInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersListInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersSetStatusInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersReadInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersDeleteInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPickupInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPreviewInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersDeliveryDateCountsInput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersCreateOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersUpdateOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::TicketEditPreviewPayload)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersDeleteOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersReadOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersPickupOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersListTotals)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersListOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::OpenOrdersDeliveryDateCountsOutput)
VELMORA_JSON_COMPILED(velmora::open_orders::InStoreTicketStats)
