/*
 * Parks a priced order as a JSON draft in a row of its own until a cart takes it back. An order is
 * on the shelf while taken_open_order_id is null, and listing, taking and deleting all filter on
 * that. Creating prices the lines, stores the draft and binds the photos; listing and taking read
 * the draft back and project it with the client's current row. Photos point at the order through
 * held_order_id, which deletion and the purge clear. No function here opens a transaction itself,
 * so undoing earlier writes after a refusal is left to the caller.
 */
#include "open_orders/held_orders.hpp"

#include <set>

#include <fmt/format.h>

#include "base/money.hpp"
#include "base/paging.hpp"
#include "base/text.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_writes.hpp"
#include "tables/row_routines.hpp"
#include "tables/table_record.hpp"

namespace velmora::open_orders {

namespace {

namespace ho = rows::held_orders_col;
namespace ph = rows::garment_photos_col;
namespace cl = rows::clients_col;
using crud::CompareOp;
using rows::held_orders_Row;

AppError not_on_shelf() { return new_app_error(errc::NOT_FOUND, "held order is not on the shelf"); }

// Members of other names are ignored when a stored record is read.
template <class T>
void drop_unknown_members(boost::json::value& value) {
  auto* object = value.if_object();
  if (!object) return;
  const auto& members = json::detail::members_of<T>();
  // Keys are copied out first: erasing while walking the object would upset the iteration, and
  // entry.key() is only a view into the entry about to go.
  std::vector<std::string> unknown;
  for (const auto& entry : *object) {
    bool known = false;
    for (const auto& m : members) known = known || m.wire == entry.key();
    if (!known) unknown.emplace_back(entry.key());
  }
  for (const auto& key : unknown) object->erase(key);
}

template <class T, class Each>
void for_each_element(boost::json::value* value, Each each) {
  if (!value) return;
  if (auto* array = value->if_array()) {
    for (auto& element : *array) each(element);
  }
}

boost::json::value* member(boost::json::value& value, std::string_view key) {
  auto* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// Amounts are held in hundredths, quantities too: "3.00" becomes 300 and "2" becomes 200. The text
// comes out of a draft by now, so a bad one is reported as a database fault, with its zero-based
// line.
Result<std::int64_t> draft_amount(std::string_view text, std::size_t line, std::string_view name) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return db_unavailable(fmt::format("held order draft: items[{}].{}: {}", line, name, cents.error()));
  return *cents;
}

Result<std::string> sum_text(const std::vector<std::int64_t>& values, std::string_view name) {
  auto sum = sum_money(values);
  if (!sum) return db_unavailable(fmt::format("held order draft: {}: {}", name, sum.error()));
  return format_money_cents(*sum);
}

// Null covers both an order without a client and a client id whose row was not found. The pointer
// leads into clients, so the map must outlive its use.
const rows::clients_Row* client_of(const held_orders_Row& row, const HeldOrderClients& clients) {
  if (!row.client_id) return nullptr;
  auto found = clients.find(*row.client_id);
  return found == clients.end() ? nullptr : &found->second;
}

// These conditions travel with the update or delete itself, so a row count other than 1 means an
// unknown id, another store's order or one already taken, with no separate look beforehand.
FilterNode on_shelf(std::string_view store, const std::string& held_order_id) {
  return f::all({f::eq(ho::held_order_id, boost::json::value(held_order_id)), at_store<held_orders_Row>(store),
                 f::is_null(ho::taken_open_order_id)});
}

// Takes the photos off the held orders; they count as uploads again.
Result<void> release_held_photos(crud::CrudContext& ctx, const std::vector<std::string>& held_order_ids) {
  if (held_order_ids.empty()) return {};
  rows::garment_photos_Patch patch;
  patch.held_order_id = std::optional<std::string>();
  patch.held_item_index = std::optional<std::int64_t>();
  // There is no store condition here: the ids must already belong to the right store, which
  // delete_held_orders and purge_taken_held_orders ensure by matching the rows first.
  VELMORA_TRY(rows::update_garment_photos_rows(ctx, f::in({ph::held_order_id}, ticket_id_tuples(held_order_ids)),
                                               std::move(patch)));
  return {};
}

Result<void> bind_held_order_photos(OpenOrdersContext& ctx, const std::string& held_order_id,
                                    const std::vector<OpenOrdersPhotoInput>& photos, std::size_t line_count) {
  std::set<std::string> seen;
  const std::string since = utc_timestamp_hours_ago(ctx.clock, 24).value_or("");
  for (const auto& p : photos) {
    // item_index counts from 0: with two lines, 0 and 1 are accepted and 2 is refused.
    // insert().second is false for an id seen earlier in the list.
    if (!seen.insert(p.garment_photo_id).second || p.item_index >= line_count)
      return invalid_input("a photo is given twice or for no line");
    const AppError unavailable =
        new_app_error(errc::GARMENT_PHOTO_UNAVAILABLE, "photo is not an upload of this store waiting for its garment");
    VELMORA_ASSIGN_OR_RETURN(auto photo, rows::get_garment_photos_row(ctx.crud, rows::garment_photos_Key{p.garment_photo_id}));
    if (!photo) return unavailable;
    // Taking an order leaves held_order_id on its photos, so a set value alone does not mean the
    // photo is in use. If that order was taken or is gone, the photo may move on, which lets a
    // taken cart be held again with its photos.
    if (photo->held_order_id) {
      // A held order still on the shelf keeps its photos.
      VELMORA_ASSIGN_OR_RETURN(auto held, rows::get_held_orders_row(ctx.crud, rows::held_orders_Key{*photo->held_order_id}));
      if (held && !held->taken_open_order_id) return unavailable;
    }
    rows::garment_photos_Patch patch;
    patch.held_order_id = std::optional<std::string>(held_order_id);
    patch.held_item_index = std::optional<std::int64_t>(static_cast<std::int64_t>(p.item_index));
    // The read above goes by id alone; this filter adds the store and the bindable condition at
    // the moment of writing. A count of 0 gets the same answer as an unknown photo.
    FilterNode filter = f::all({f::eq(ph::garment_photo_id, boost::json::value(p.garment_photo_id)),
                                at_store<garment_photos_Row>(ctx.store()), bindable_garment_photos_condition(since)});
    VELMORA_ASSIGN_OR_RETURN(auto changed, rows::update_garment_photos_rows(ctx.crud, filter, std::move(patch)));
    if (changed != 1) return unavailable;
  }
  return {};
}

// Figures and texts come from the priced line, price_edited from the request. The braces fill
// HeldOrderLine by position, so a field added or moved there must be matched here.
HeldOrderLine draft_line(const orders::PricedLine& priced, const HeldOrderItemInput& requested) {
  const auto& l = priced.line;
  return HeldOrderLine{l.item_id,
                       l.name,
                       format_money_cents(l.price),
                       l.quantity,
                       l.unit,
                       l.line_discount_percentage,
                       l.notes,
                       l.selected_attributes,
                       requested.price_edited,
                       format_money_cents(l.line_total_amount)};
}

CheckoutItemInput requested_line(const HeldOrderItemInput& item) {
  CheckoutItemInput out;
  out.item_id = item.item_id;
  *out.name = item.name;
  out.price = item.price;
  out.quantity = item.quantity;
  out.line_discount_percentage = item.line_discount_percentage;
  out.notes = item.notes;
  out.selected_attributes = item.selected_attributes;
  return out;
}

}  // namespace

Result<boost::json::value> write_held_order_draft(const HeldOrderDraft& draft) {
  try {
    return json::encode(draft);
  } catch (const std::exception& e) {
    return db_unavailable(std::string("held order draft: ") + e.what());
  }
}

Result<HeldOrderDraft> read_held_order_draft(const rows::held_orders_Row& row) {
  // A copy is edited, so the row keeps its draft as stored. Unknown members are dropped at three
  // levels: the draft, its items and their selected attributes. Another nested record type would
  // need a pass of its own.
  boost::json::value value = row.draft;
  drop_unknown_members<HeldOrderDraft>(value);
  for_each_element<HeldOrderLine>(member(value, "items"), [](boost::json::value& line) {
    drop_unknown_members<HeldOrderLine>(line);
    for_each_element<CheckoutSelectedAttributeInput>(member(line, "selected_attributes"), [](boost::json::value& a) {
      drop_unknown_members<CheckoutSelectedAttributeInput>(a);
    });
  });
  auto draft = json::decode_value_naming_member<HeldOrderDraft>(value);
  if (!draft) return db_unavailable("held order draft of " + row.held_order_id + ": " + draft.error());
  return std::move(*draft);
}

Result<HeldOrderClients> load_held_order_clients(crud::CrudContext& ctx, const std::vector<held_orders_Row>& held) {
  std::vector<std::int64_t> ids;
  for (const auto& row : held) {
    if (row.client_id) ids.push_back(*row.client_id);
  }
  HeldOrderClients out;
  if (ids.empty()) return out;
  crud::RowQuery query;
  query.filter = f::in({cl::client_id}, line_id_tuples(ids));
  VELMORA_ASSIGN_OR_RETURN(auto clients, rows::query_clients_rows(ctx, query));
  for (auto& client : clients) out.emplace(client.client_id, std::move(client));
  return out;
}

Result<HeldOrderPayload> held_order_payload(const held_orders_Row& row, const HeldOrderDraft& draft,
                                            const rows::clients_Row* client) {
  HeldOrderPayload out;
  out.held_order_id = row.held_order_id;
  out.created_at = row.created_at;
  if (client) {
    out.client_id = client->client_id;
    out.client_name = client->client_name;
    out.client_phone = client->phone;
  }
  std::vector<std::int64_t> pieces, totals;
  for (std::size_t i = 0; i < draft.items.size(); ++i) {
    const auto& line = draft.items[i];
    // The first three lines serve as a preview, while the sums below cover all of them.
    if (i < 3) out.garments.push_back({line.item_id, line.name});
    // A line not sold by the piece counts as one piece whatever its quantity. A Piece line of 2
    // and a line of 3.5 in another unit give 200 + 100 = 300 hundredths, so three pieces.
    if (line.unit == ItemUnit::Piece) {
      VELMORA_ASSIGN_OR_RETURN(auto quantity, draft_amount(line.quantity, i, "quantity"));
      pieces.push_back(quantity);
    } else {
      pieces.push_back(100);
    }
    VELMORA_ASSIGN_OR_RETURN(auto total, draft_amount(line.line_total_amount, i, "line_total_amount"));
    totals.push_back(total);
  }
  VELMORA_ASSIGN_OR_RETURN(out.piece_count, sum_text(pieces, "piece_count"));
  VELMORA_ASSIGN_OR_RETURN(out.total_amount, sum_text(totals, "total_amount"));
  return out;
}

Result<HeldOrderDetailPayload> held_order_detail(const held_orders_Row& row, const HeldOrderDraft& draft,
                                                 const rows::clients_Row* client,
                                                 const std::vector<rows::garment_photos_Row>& photos) {
  VELMORA_ASSIGN_OR_RETURN(auto payload, held_order_payload(row, draft, client));
  // Filled by position, in the member order of HeldOrderDetailPayload. false and nullopt stand
  // until the home delivery branch below replaces them.
  HeldOrderDetailPayload out{payload.held_order_id, payload.client_id,  payload.client_name,
                             payload.client_phone,  payload.garments,   payload.piece_count,
                             payload.total_amount,  payload.created_at, draft.delivery_date,
                             false,                 std::nullopt,       draft.notes,
                             draft.items,           {}};
  // A home delivery needs a client: without one it comes back for the counter.
  if (draft.is_home_delivery && client) {
    out.is_home_delivery = true;
    out.delivery_address = draft.delivery_address;
  }
  for (const auto& photo : photos) {
    // The index ties a photo to its place in draft.items, so the lines must keep their stored
    // order. A photo without an index is left out.
    if (photo.held_item_index) out.photos.push_back({*photo.held_item_index, photo.garment_photo_id});
  }
  return out;
}

Result<HeldOrdersListOutput> list_held_orders(OpenOrdersContext& ctx, HeldOrdersListInput input) {
  VELMORA_ASSIGN_OR_RETURN(auto paging, validate_pagination(input.page, input.page_size, 50, 500));
  VELMORA_ASSIGN_OR_RETURN(auto offset, page_offset(paging.page, paging.page_size));
  FilterNode shelf = f::all({at_store<held_orders_Row>(ctx.store()), f::is_null(ho::taken_open_order_id)});
  crud::RowQuery query;
  query.filter = shelf;
  // The id breaks ties between orders created at the same time; without it one could show up on
  // two pages or on none.
  query.sort = {descending(ho::created_at), descending(ho::held_order_id)};
  query.offset = offset;
  query.limit = static_cast<std::uint32_t>(paging.page_size);
  VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_held_orders_rows(ctx.crud, query));
  VELMORA_ASSIGN_OR_RETURN(auto total, crud::count_rows(ctx.crud, crud::record_table<held_orders_Row>(), shelf));
  VELMORA_ASSIGN_OR_RETURN(auto clients, load_held_order_clients(ctx.crud, page));
  HeldOrdersListOutput out;
  for (const auto& row : page) {
    VELMORA_ASSIGN_OR_RETURN(auto draft, read_held_order_draft(row));
    VELMORA_ASSIGN_OR_RETURN(auto payload, held_order_payload(row, draft, client_of(row, clients)));
    out.items.push_back(std::move(payload));
  }
  out.pagination = make_pagination_payload(paging.page, paging.page_size, total);
  return out;
}

Result<HeldOrderPayload> create_held_order(OpenOrdersContext& ctx, HeldOrdersCreateInput input) {
  std::vector<CheckoutItemInput> requested;
  requested.reserve(input.items.size());
  for (const auto& item : input.items) requested.push_back(requested_line(item));
  VELMORA_ASSIGN_OR_RETURN(auto priced,
                           validate_ticket_items(ctx.crud, ctx.store(), requested, {}, LineRates::LeftToTheTicket));

  HeldOrderDraft draft;
  if (input.delivery_date) {
    VELMORA_ASSIGN_OR_RETURN(draft.delivery_date, parse_store_date(*input.delivery_date, "delivery_date"));
  }
  draft.delivery_address = optional_trimmed_text(input.delivery_address);
  draft.is_home_delivery = input.is_home_delivery.value_or(false);
  // The address is refused, not dropped. A missing is_home_delivery counts as false, so an address
  // sent without it ends here too.
  if (draft.delivery_address && !draft.is_home_delivery)
    return invalid_input("only a home delivery has a delivery address");
  draft.notes = optional_trimmed_text(input.notes);
  VELMORA_TRY(check_ticket_texts(draft.notes, draft.delivery_address));
  // Priced lines are paired with the request by position, which needs validate_ticket_items to
  // answer one line per requested item in the same order.
  for (std::size_t i = 0; i < priced.size(); ++i) draft.items.push_back(draft_line(priced[i], input.items[i]));

  VELMORA_TRY(require_existing_client(ctx, input.client_id));
  VELMORA_ASSIGN_OR_RETURN(auto stored, write_held_order_draft(draft));
  rows::held_orders_Changes row;
  row.held_order_id = input.held_order_id;
  row.location_name = ctx.store();
  if (input.client_id) row.client_id = input.client_id;
  row.draft = std::move(stored);
  // The items, texts and client have been checked before this first write. Photos follow it, since
  // they are bound to this row's id and to the line numbers of the finished draft.
  VELMORA_ASSIGN_OR_RETURN(auto inserted, rows::insert_held_orders_row(ctx.crud, std::move(row)));
  VELMORA_TRY(bind_held_order_photos(ctx, input.held_order_id, input.photos, draft.items.size()));
  std::vector<held_orders_Row> one{inserted};
  VELMORA_ASSIGN_OR_RETURN(auto clients, load_held_order_clients(ctx.crud, one));
  return held_order_payload(inserted, draft, client_of(inserted, clients));
}

Result<HeldOrderDetailPayload> take_held_order(OpenOrdersContext& ctx, HeldOrdersTakeInput input) {
  // std::get throws when the target holds another alternative, so the caller must have settled
  // that it is a cart.
  const auto& target = std::get<HeldOrderCartTarget>(input.target.value);
  rows::held_orders_Patch patch;
  patch.taken_open_order_id = std::optional<std::string>(target.open_order_id);
  // The update is the claim: it matches only while taken_open_order_id is null, so of two takers
  // the second changes 0 rows and is refused. Reading first and marking later could hand the draft
  // to both.
  VELMORA_ASSIGN_OR_RETURN(auto changed,
                           rows::update_held_orders_rows(ctx.crud, on_shelf(ctx.store(), input.held_order_id), std::move(patch)));
  if (changed != 1) return not_on_shelf();
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_held_orders_row(ctx.crud, rows::held_orders_Key{input.held_order_id}));
  if (!row) return db_unavailable("taken held order is missing");
  VELMORA_ASSIGN_OR_RETURN(auto draft, read_held_order_draft(*row));
  std::vector<held_orders_Row> one{*row};
  VELMORA_ASSIGN_OR_RETURN(auto clients, load_held_order_clients(ctx.crud, one));
  crud::RowQuery photos;
  // Photos still carry the order's id after the take, which is how they are found here.
  photos.filter = f::eq(ph::held_order_id, boost::json::value(input.held_order_id));
  photos.sort = {ascending(ph::created_at), ascending(ph::garment_photo_id)};
  VELMORA_ASSIGN_OR_RETURN(auto photo_rows, rows::query_garment_photos_rows(ctx.crud, photos));
  return held_order_detail(*row, draft, client_of(*row, clients), photo_rows);
}

Result<HeldOrderDeletePayload> delete_held_orders(OpenOrdersContext& ctx, HeldOrdersDeleteInput input) {
  const auto& ids = input.held_order_ids;
  if (ids.empty() || ids.size() > kMaxHeldOrdersDeleted) return invalid_input("1 to 200 held orders are required");
  for (const auto& id : ids) {
    // An id given twice fails on its second turn because its row is gone: {a, a} deletes a and
    // then answers not_on_shelf.
    VELMORA_ASSIGN_OR_RETURN(auto deleted,
                             crud::delete_rows(ctx.crud, crud::record_table<held_orders_Row>(), on_shelf(ctx.store(), id)));
    if (deleted != 1) return not_on_shelf();
    VELMORA_TRY(release_held_photos(ctx.crud, {id}));
  }
  return HeldOrderDeletePayload{static_cast<std::int64_t>(ids.size())};
}

Result<std::uint64_t> purge_taken_held_orders(crud::CrudContext& ctx, std::string_view location_name,
                                              const UtcClock& clock) {
  auto cutoff = utc_timestamp_hours_ago(clock, 24);
  // Without a cut-off nothing is removed, as no order can then be shown to be old enough.
  if (!cutoff) return std::uint64_t{0};
  crud::RowQuery query;
  // is_null with false asks for taken orders. updated_at stands for the time of taking, so another
  // update to a taken row would put off its removal.
  query.filter = f::all({at_store<held_orders_Row>(location_name), f::is_null(ho::taken_open_order_id, false),
                         f::compare(ho::updated_at, CompareOp::Lt, boost::json::value(*cutoff))});
  query.sort = {ascending(ho::updated_at), ascending(ho::held_order_id)};
  // With the oldest first, a backlog is worked off over several calls: 1200 rows take three, of
  // 500, 500 and 200.
  query.limit = kHeldOrderPurgeBatch;
  VELMORA_ASSIGN_OR_RETURN(auto taken, rows::query_held_orders_rows(ctx, query));
  if (taken.empty()) return std::uint64_t{0};
  std::vector<std::string> ids;
  for (const auto& row : taken) ids.push_back(row.held_order_id);
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<held_orders_Row>(), f::in({ho::held_order_id}, ticket_id_tuples(ids))));
  VELMORA_TRY(release_held_photos(ctx, ids));
  return static_cast<std::uint64_t>(ids.size());
}

}  // namespace velmora::open_orders
