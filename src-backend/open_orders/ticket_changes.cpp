/*
 * Applies small changes to tickets already in the store and supplies the callbacks through which
 * order code reaches the ticket an order paid for at drop-off. The request functions check their
 * input first, then compare it with the stored ticket, and write last, so a refusal from their own
 * checks leaves the rows as they were. The hooks receive only a CrudContext, and those that work
 * on one ticket build an OpenOrdersContext from it and look the ticket up by order id. Removing a
 * whole ticket goes through record_ticket_departure, while taking part of one goes through
 * apply_picked_quantities.
 */
#include "open_orders/ticket_changes.hpp"

#include "base/money.hpp"
#include "base/text.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_departures.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"
#include "preferences/capabilities.hpp"

namespace velmora::open_orders {

namespace {

namespace oo = rows::open_orders_col;

// Absent text stays absent and present text is trimmed, so callers can compare the result directly
// with a nullable column.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  return optional_trimmed_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// The store condition is combined with the ids, so an update through this filter cannot reach a
// ticket of another store even when its id is listed.
FilterNode listed_tickets(const OpenOrdersContext& ctx, const std::vector<std::string>& ids) {
  return f::all({at_store<open_orders_Row>(ctx.store()), f::in({oo::open_order_id}, ticket_id_tuples(ids))});
}

AppError ticket_not_in_store() { return db_unavailable("the ticket paid at drop-off is not in the store"); }

// An order without a ticket is a normal answer here and gives an empty optional, unlike
// hook_take_garments, which treats it as an error.
Result<std::optional<orders::TicketFactsOfOrder>> hook_ticket_facts(crud::CrudContext& crud, std::int64_t order_id) {
  OpenOrdersContext ctx{crud};
  VELMORA_ASSIGN_OR_RETURN(auto ticket, find_ticket_paid_by_order(ctx, order_id));
  if (!ticket) return std::optional<orders::TicketFactsOfOrder>{};
  orders::TicketFactsOfOrder out;
  out.open_order_id = ticket->row.open_order_id;
  out.ticket_number = ticket->row.ticket_number;
  for (const auto& l : ticket->lines) {
    // Quantities are handed over in hundredths, so a stored "2" becomes 200. Text that does not
    // parse is reported as a database problem because it comes from a stored row, not from the
    // caller.
    auto quantity = parse_decimal_cents(l.priced.line.quantity);
    if (!quantity) return db_unavailable(std::move(quantity).error());
    out.lines_in_store[l.open_order_item_id] = *quantity;
  }
  // Equal piece counts mean that the garments still in the store are all those the ticket started
  // with.
  out.nothing_picked_up = ticket->payload.piece_count == ticket->payload.total_piece_count;
  return std::optional<orders::TicketFactsOfOrder>(std::move(out));
}

// Chooses between reducing the ticket and removing it. The first line with more in the store than
// was taken settles it as a partial take; if the loop ends without one, the ticket departs. The
// amounts in `taken` are hundredths keyed by open_order_item_id.
Result<void> hook_take_garments(crud::CrudContext& crud, std::int64_t order_id,
                                const std::vector<std::pair<std::int64_t, std::int64_t>>& taken) {
  OpenOrdersContext ctx{crud};
  VELMORA_ASSIGN_OR_RETURN(auto ticket, find_ticket_paid_by_order(ctx, order_id));
  if (!ticket) return ticket_not_in_store();
  // Pairs that repeat a line id are not added together, since a map holds one quantity per id. The
  // caller has to sum them beforehand.
  std::map<std::int64_t, std::int64_t> picked(taken.begin(), taken.end());
  VELMORA_ASSIGN_OR_RETURN(auto lines, query_ticket_lines(ctx, ticket->row.open_order_id));
  for (const auto& line : lines) {
    auto quantity = parse_decimal_cents(line.quantity);
    if (!quantity) return db_unavailable(std::move(quantity).error());
    auto found = picked.find(line.open_order_item_id);
    // A line missing from `picked` counts as 0 taken. With 300 in the store and 200 taken, 300 >
    // 200 and the ticket stays with the rest; with 300 taken the loop moves on to the next line.
    // All lines are passed on, not just this one.
    if (*quantity > (found == picked.end() ? 0 : found->second)) return apply_picked_quantities(ctx, lines, picked);
  }
  // Every garment taken: the ticket leaves the store.
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_tickets_by_ids(ctx, {ticket->row.open_order_id}));
  if (rows.empty()) return ticket_not_in_store();
  // The earlier history decides the kind: a ticket that already had a pickup is closed as picked
  // up, and one whose garments were never picked up is closed as cancelled.
  return record_ticket_departure(ctx, rows.front(), lines,
                                 rows.front().has_picked_up_garments ? TicketDepartureKind::PickedUp
                                                                     : TicketDepartureKind::Cancelled);
}

// An order with no ticket in the store succeeds without a write, as there is no client to change.
Result<void> hook_give_client(crud::CrudContext& crud, std::int64_t order_id, std::int64_t client_id) {
  OpenOrdersContext ctx{crud};
  VELMORA_ASSIGN_OR_RETURN(auto ticket, find_ticket_paid_by_order(ctx, order_id));
  if (!ticket) return {};
  rows::open_orders_Patch patch;
  patch.client_id = std::optional<std::int64_t>(client_id);
  VELMORA_TRY(rows::update_open_orders_row(crud, rows::open_orders_Key{ticket->row.open_order_id}, std::move(patch)));
  return {};
}

// Orders without a ticket are simply absent from the result, so a caller must look an id up rather
// than expect one entry per requested order.
Result<std::map<std::int64_t, std::string>> hook_ticket_stores(crud::CrudContext& crud,
                                                              const std::vector<std::int64_t>& order_ids) {
  std::map<std::int64_t, std::string> out;
  if (order_ids.empty()) return out;
  crud::RowQuery query;
  query.filter = f::in({oo::order_id}, line_id_tuples(order_ids));
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_open_orders_rows(crud, query));
  for (const auto& r : rows) {
    // order_id is nullable and is tested before it is dereferenced. Should two rows carry the same
    // order, the one read later sets the location.
    if (r.order_id) out[*r.order_id] = r.location_name;
  }
  return out;
}

Result<std::set<std::pair<std::string, std::int64_t>>> hook_groups_in_store(
    crud::CrudContext& crud, const std::set<std::pair<std::string, std::int64_t>>& groups) {
  InTuples pairs;
  for (const auto& [location, id] : groups) pairs.push_back({boost::json::value(location), boost::json::value(id)});
  std::set<std::pair<std::string, std::int64_t>> in_store;
  crud::RowQuery query;
  // Location and order id are matched as a pair. Asking for (A, 1) and (B, 2) does not match a
  // ticket of order 2 in A, which two separate conditions would let through.
  query.filter = f::in({oo::location_name, oo::order_id}, std::move(pairs));
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_open_orders_rows(crud, query));
  for (const auto& t : found) {
    if (t.order_id) in_store.insert({t.location_name, *t.order_id});
  }
  return in_store;
}

}  // namespace

// Sets one status on up to 200 tickets. Going back to received clears rack and ready_at together;
// going to ready touches the two columns in separate updates because they apply to different rows.
Result<void> set_ticket_status(OpenOrdersContext& ctx, const SignedInSession&, const OpenOrdersSetStatusInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "ticket_status"));
  if (input.open_order_ids.empty() || input.open_order_ids.size() > 200)
    return new_app_error(errc::INVALID_INPUT, "1 to 200 tickets are required");
  // Two levels of optional keep three requests apart: an empty outer one leaves the racks alone,
  // an empty inner one clears them, and a text sets them. Blank text trims to the clearing case.
  std::optional<std::optional<std::string>> rack;
  if (input.rack) rack = trimmed_or_none(*input.rack);
  if (rack && *rack) VELMORA_TRY(check_name_text(**rack, "rack", kNameMaxLength));
  if (input.status == TicketStatus::Received && rack && *rack)
    return new_app_error(errc::INVALID_INPUT, "a received ticket has no rack");
  // Runs before the first update, so a failed read of the listed tickets stops the request with
  // nothing written.
  VELMORA_TRY(read_tickets_or_changed(ctx, input.open_order_ids));
  const FilterNode listed = listed_tickets(ctx, input.open_order_ids);
  if (input.status == TicketStatus::Received) {
    rows::open_orders_Patch patch;
    patch.status = "received";
    // The patch field is set to an empty optional, which clears the column; a field left unset
    // would keep its old value.
    patch.rack = std::optional<std::string>{};
    patch.ready_at = std::optional<std::string>{};
    VELMORA_TRY(rows::update_open_orders_rows(ctx.crud, listed, std::move(patch)));
    return {};
  }
  rows::open_orders_Patch ready;
  ready.status = "ready";
  ready.ready_at = std::optional<std::string>(utc_now_text(ctx));
  // Limited to tickets still received, so one that is already ready keeps its first ready_at.
  // Overwriting it would restart the wait that long_uncollected_filter measures.
  VELMORA_TRY(rows::update_open_orders_rows(
      ctx.crud, f::all({listed, f::eq(oo::status, boost::json::value("received"))}), std::move(ready)));
  // Uses the whole list, not just the tickets that changed status, so a ready ticket can be moved
  // to another rack by sending ready again.
  if (rack) {
    rows::open_orders_Patch patch;
    patch.rack = *rack;
    VELMORA_TRY(rows::update_open_orders_rows(ctx.crud, listed, std::move(patch)));
  }
  return {};
}

// Replaces the address only if the stored one is still the one the client started from, which
// keeps two editors from silently overwriting each other.
Result<void> set_delivery_address(OpenOrdersContext& ctx, const SignedInSession&,
                                  const OpenOrdersSetDeliveryAddressInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_tickets_by_ids(ctx, {input.open_order_id}));
  if (rows.empty()) return new_app_error(errc::TICKET_NOT_FOUND, "ticket does not exist");
  const auto& row = rows.front();
  auto address = trimmed_or_none(input.delivery_address);
  // Only a non-empty address is refused, so a leftover address can still be cleared from a ticket
  // that is no home delivery.
  if (address && !row.is_home_delivery)
    return new_app_error(errc::INVALID_INPUT, "only a home delivery has a delivery address");
  VELMORA_TRY(check_ticket_texts(std::nullopt, address));
  // Tested before the expected old value, so repeating a request that already took effect succeeds
  // instead of reporting a change.
  if (address == row.delivery_address) return {};
  if (trimmed_or_none(input.delivery_address_from) != row.delivery_address)
    return new_app_error(errc::TICKET_CHANGED, "the delivery address changed");
  rows::open_orders_Patch patch;
  patch.delivery_address = address;
  VELMORA_TRY(rows::update_open_orders_row(ctx.crud, rows::open_orders_Key{row.open_order_id}, std::move(patch)));
  return {};
}

Result<OpenOrdersDeleteOutput> cancel_ticket(OpenOrdersContext& ctx, const SignedInSession&,
                                             const OpenOrdersDeleteInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto ticket, load_ticket(ctx, input.open_order_id));
  // Compared before anything is deleted: the caller must have seen the current content of the
  // ticket it cancels.
  if (input.revision != ticket.payload.revision)
    return new_app_error(errc::TICKET_CHANGED, "ticket content changed");
  if (ticket.row.order_id)
    return new_app_error(errc::TICKET_PAID, "a ticket paid at drop-off is cancelled with its order (`orders/cancel`)");
  // The lines are read before the departure deletes them, because their ids are needed to release
  // the photos.
  VELMORA_ASSIGN_OR_RETURN(auto lines, query_ticket_lines(ctx, ticket.row.open_order_id));
  VELMORA_TRY(record_ticket_departure(ctx, ticket.row, lines, TicketDepartureKind::Cancelled));
  return OpenOrdersDeleteOutput{true};
}

const orders::OrderHooks& ticket_hooks() {
  // Entries are matched by position, so their order has to follow the members of OrderHooks. The
  // object is static, which keeps the returned reference valid for later calls.
  static const orders::OrderHooks hooks{&hook_ticket_facts,  &hook_take_garments,  &hook_give_client,
                                        &hook_ticket_stores, &hook_groups_in_store, {}};
  return hooks;
}

}  // namespace velmora::open_orders
