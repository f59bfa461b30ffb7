/*
 * Reads tickets of the caller's store and turns their rows into projected tickets. Ticket rows are
 * found through query_store_tickets, which adds the store to the filter, and then go to
 * project_tickets, which reads their lines and sale facts in one batch. project_read_tickets joins
 * these in memory with the clients and the store's day. A lookup by number that finds no ticket in
 * the store goes on to the departures. A failed read ends the whole call with its error, so no
 * partial list is returned.
 */
#include "open_orders/ticket_reads.hpp"

#include <map>
#include <set>

#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_sale_facts.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/ticket_departures.hpp"

namespace velmora::open_orders {

namespace {

namespace oo = rows::open_orders_col;
namespace li = rows::open_order_items_col;
namespace td = rows::ticket_departures_col;
namespace cl = rows::clients_col;

AppError ticket_not_found() { return new_app_error(errc::TICKET_NOT_FOUND, "ticket does not exist"); }

// The ticket number settles the order of tickets with the same created_at.
std::vector<crud::SortKey> drop_off_order() { return {ascending(oo::created_at), ascending(oo::ticket_number)}; }

// The store condition is joined to the caller's filter here, so a client, order or ticket id that
// belongs to another store matches nothing. Callers that pass no sort get the rows in no promised
// order.
Result<std::vector<rows::open_orders_Row>> query_store_tickets(OpenOrdersContext& ctx, FilterNode filter,
                                                               std::vector<crud::SortKey> sort = {},
                                                               std::uint32_t limit = crud::all_rows_limit) {
  crud::RowQuery query;
  query.filter = f::all({at_store<open_orders_Row>(ctx.store()), std::move(filter)});
  query.sort = std::move(sort);
  query.limit = limit;
  return rows::query_open_orders_rows(ctx.crud, query);
}

// The match is exact. Other text becomes a Failure, which find_ticket_departure reports as a
// database fault because the text comes from a stored row.
TextResult<TicketDepartureKind> ticket_departure_kind_from_text(std::string_view text) {
  if (text == "picked_up") return TicketDepartureKind::PickedUp;
  if (text == "cancelled") return TicketDepartureKind::Cancelled;
  return Failure{"ticket departure kind is invalid: " + std::string(text)};
}

}  // namespace

// Rows come in drop-off order, not in the order of ids, and a repeated id gives its row once, so
// callers must not pair the two lists by position. Without ids nothing is read.
Result<std::vector<rows::open_orders_Row>> query_tickets_by_ids(OpenOrdersContext& ctx,
                                                                const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<rows::open_orders_Row>{};
  return query_store_tickets(ctx, f::in({oo::open_order_id}, ticket_id_tuples(ids)), drop_off_order());
}

// With a limit of one and no sort, the answer is definite only while a number names at most one
// ticket in the store.
Result<std::optional<rows::open_orders_Row>> find_ticket_by_number(OpenOrdersContext& ctx, std::int64_t ticket_number) {
  VELMORA_ASSIGN_OR_RETURN(auto found,
                           query_store_tickets(ctx, f::eq(oo::ticket_number, boost::json::value(ticket_number)), {}, 1));
  if (found.empty()) return std::optional<rows::open_orders_Row>{};
  return std::optional<rows::open_orders_Row>(std::move(found.front()));
}

// A number can have several departures, so the newest departed_at wins and the greater
// open_order_id settles a tie.
Result<TicketDeparturePayload> find_ticket_departure(OpenOrdersContext& ctx, std::int64_t ticket_number) {
  crud::RowQuery query;
  query.filter = f::all({at_store<ticket_departures_Row>(ctx.store()),
                         f::eq(td::ticket_number, boost::json::value(ticket_number))});
  query.sort = {descending(td::departed_at), descending(td::open_order_id)};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_ticket_departures_rows(ctx.crud, query));
  if (found.empty()) return ticket_not_found();
  const auto& row = found.front();
  auto kind = ticket_departure_kind_from_text(row.kind);
  if (!kind) return db_unavailable(std::move(kind).error());
  TicketDeparturePayload out{*kind, row.departed_at, std::nullopt};
  // The sale is looked up by the ticket's id, as the number alone may stand for more than one
  // departed ticket. order_id stays empty when no sale is found.
  VELMORA_ASSIGN_OR_RETURN(out.order_id, orders::find_ticket_sale_order(ctx.crud, ctx.store(), row.open_order_id));
  return out;
}

namespace {

// The projections of the rows from their lines (by position) and sale facts already read.
Result<std::vector<ProjectedTicket>> project_read_tickets(OpenOrdersContext& ctx,
                                                          const std::vector<rows::open_orders_Row>& rows,
                                                          const std::vector<rows::open_order_items_Row>& line_rows,
                                                          const TicketSaleFacts& facts) {
  // Both maps group by ticket and keep the incoming order within each group, so the caller's sort
  // by position survives: lines A1, B1, A2 become A1, A2 for A and B1 for B.
  std::map<std::string, std::vector<PricedTicketLine>> lines;
  std::map<std::string, std::vector<rows::open_order_items_Row>> stored;
  for (const auto& row : line_rows) {
    // One stored line that can't be read fails the whole batch, not just its own ticket.
    VELMORA_ASSIGN_OR_RETURN(auto line, ticket_line_with_labels(row));
    lines[row.open_order_id].push_back(std::move(line));
    stored[row.open_order_id].push_back(row);
  }
  // The set makes a client with several tickets count once in the query below, which is left out
  // when no ticket has a client.
  std::set<std::int64_t> client_ids;
  for (const auto& r : rows) {
    if (r.client_id) client_ids.insert(*r.client_id);
  }
  std::map<std::int64_t, rows::clients_Row> clients;
  if (!client_ids.empty()) {
    crud::RowQuery query;
    query.filter = f::in({cl::client_id},
                         line_id_tuples(std::vector<std::int64_t>(client_ids.begin(), client_ids.end())));
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(ctx.crud, query));
    for (auto& c : found) clients.emplace(c.client_id, std::move(c));
  }
  // The day and cutoff are read once for the batch, so its tickets are all judged against the same
  // moment even if midnight passes meanwhile.
  ProjectionDay day;
  VELMORA_ASSIGN_OR_RETURN(day.today, store_local_today(ctx.crud, ctx.store(), ctx.clock));
  VELMORA_ASSIGN_OR_RETURN(day.cutoff, load_long_uncollected(ctx.crud, ctx.store(), ctx.clock));

  std::vector<ProjectedTicket> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<PricedTicketLine> own;
    // The lines are moved out of the map, so rows must name a ticket only once: a second entry
    // would find them already taken. A ticket without lines keeps an empty vector.
    if (auto found = lines.find(row.open_order_id); found != lines.end()) own = std::move(found->second);
    // Stays null when the ticket has no client and also when its client row was not found.
    // Otherwise it points into the clients map, which must outlive the call to project_ticket.
    const rows::clients_Row* client = nullptr;
    if (row.client_id) {
      if (auto found = clients.find(*row.client_id); found != clients.end()) client = &found->second;
    }
    VELMORA_ASSIGN_OR_RETURN(auto projected, project_ticket(row, std::move(own), client, facts, day));
    if (auto found = stored.find(row.open_order_id); found != stored.end()) projected.line_rows = std::move(found->second);
    out.push_back(std::move(projected));
  }
  return out;
}

}  // namespace

// The lines are sorted across all the tickets, with the item id settling equal positions, and so
// arrive mixed; project_read_tickets sorts them out by ticket. The sale facts are loaded for the
// same rows.
Result<std::vector<ProjectedTicket>> project_tickets(OpenOrdersContext& ctx,
                                                     const std::vector<rows::open_orders_Row>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.open_order_id);
  VELMORA_ASSIGN_OR_RETURN(auto line_rows, query_open_order_items_for_tickets(
                                               ctx.crud, ids, {ascending(li::position), ascending(li::open_order_item_id)}));
  VELMORA_ASSIGN_OR_RETURN(auto facts, load_ticket_sale_facts(ctx.crud, ctx.store(), rows));
  return project_read_tickets(ctx, rows, line_rows, facts);
}

// Empty sale facts take the place of a read, and the lines are the ones passed in. The client and
// the store's day are still read. One row in gives one projection out, which is why front() has a
// value.
Result<ProjectedTicket> project_new_ticket(OpenOrdersContext& ctx, const rows::open_orders_Row& row,
                                           const std::vector<rows::open_order_items_Row>& lines) {
  VELMORA_ASSIGN_OR_RETURN(auto projected, project_read_tickets(ctx, {row}, lines, TicketSaleFacts{}));
  return std::move(projected.front());
}

std::vector<TicketPayload> ticket_payloads_only(std::vector<ProjectedTicket> tickets) {
  std::vector<TicketPayload> out;
  out.reserve(tickets.size());
  for (auto& t : tickets) out.push_back(std::move(t.payload));
  return out;
}

// A ticket held by another store gives the same error as an id that does not exist.
Result<ProjectedTicket> load_ticket(OpenOrdersContext& ctx, const std::string& open_order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_tickets_by_ids(ctx, {open_order_id}));
  if (rows.empty()) return ticket_not_found();
  VELMORA_ASSIGN_OR_RETURN(auto projected, project_tickets(ctx, rows));
  return std::move(projected.front());
}

// Matches the order_id on the ticket's own row, so a ticket that has left the store gives none
// even if the sale paid for it.
Result<std::optional<ProjectedTicket>> find_ticket_paid_by_order(OpenOrdersContext& ctx, std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_store_tickets(ctx, f::eq(oo::order_id, boost::json::value(order_id)), {}, 1));
  if (rows.empty()) return std::optional<ProjectedTicket>{};
  VELMORA_ASSIGN_OR_RETURN(auto projected, project_tickets(ctx, rows));
  return std::optional<ProjectedTicket>(std::move(projected.front()));
}

Result<std::vector<rows::open_orders_Row>> read_tickets_or_changed(OpenOrdersContext& ctx,
                                                                   const std::vector<std::string>& ids) {
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_tickets_by_ids(ctx, ids));
  // Comparing sizes is enough, since a repeated id yields a single row: ids {a, a} give one row,
  // and 1 < 2 fails. An empty list passes and returns no rows.
  if (rows.size() < ids.size()) return new_app_error(errc::TICKET_CHANGED, "ticket does not exist");
  return rows;
}

// Fills either ticket or departure. The store is asked first, so a ticket still there is preferred
// to an earlier departure under the same number. For a number found in neither, the error comes
// from find_ticket_departure.
Result<OpenOrdersReadOutput> read_ticket_by_number(OpenOrdersContext& ctx, const SignedInSession&,
                                                   const OpenOrdersReadInput& input) {
  OpenOrdersReadOutput out;
  VELMORA_ASSIGN_OR_RETURN(auto row, find_ticket_by_number(ctx, input.ticket_number));
  if (row) {
    VELMORA_ASSIGN_OR_RETURN(auto projected, project_tickets(ctx, {*row}));
    out.ticket = std::move(projected.front().payload);
    return out;
  }
  VELMORA_ASSIGN_OR_RETURN(out.departure, find_ticket_departure(ctx, input.ticket_number));
  return out;
}

Result<OpenOrdersPickupOutput> find_pickup_tickets(OpenOrdersContext& ctx, const SignedInSession&,
                                                   const OpenOrdersPickupInput& input) {
  // The two are equal when both are given or both are absent, so one test refuses either case.
  if (input.ticket_number.has_value() == input.client_id.has_value())
    return new_app_error(errc::INVALID_INPUT, "exactly one of ticket_number and client_id is required");
  OpenOrdersPickupOutput out;
  std::int64_t client_id = 0;
  if (input.ticket_number) {
    VELMORA_ASSIGN_OR_RETURN(auto row, find_ticket_by_number(ctx, *input.ticket_number));
    // Only a lookup by number can answer with a departure. A client without tickets in the store
    // gets an empty list instead.
    if (!row) {
      VELMORA_ASSIGN_OR_RETURN(out.departure, find_ticket_departure(ctx, *input.ticket_number));
      return out;
    }
    // Without a client there is nothing to gather other tickets by, so the ticket is returned
    // alone.
    if (!row->client_id) {
      VELMORA_ASSIGN_OR_RETURN(auto projected, project_tickets(ctx, {*row}));
      out.tickets = ticket_payloads_only(std::move(projected));
      return out;
    }
    // From here a ticket number works like its client's id: the answer holds the client's other
    // tickets in the store as well, in drop-off order.
    client_id = *row->client_id;
  } else {
    client_id = *input.client_id;
  }
  VELMORA_ASSIGN_OR_RETURN(auto rows,
                           query_store_tickets(ctx, f::eq(oo::client_id, boost::json::value(client_id)), drop_off_order()));
  VELMORA_ASSIGN_OR_RETURN(auto projected, project_tickets(ctx, rows));
  out.tickets = ticket_payloads_only(std::move(projected));
  return out;
}

}  // namespace velmora::open_orders
