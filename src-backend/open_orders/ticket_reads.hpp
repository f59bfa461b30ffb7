#pragma once

// The read side of the tickets: loading in-store tickets of the caller's
// store and projecting them in one batch, finding a ticket by number (also
// after it left), the pickup counter's lookup and the ticket set check.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/open_orders_records.hpp"
#include "shop/caller.hpp"
#include "tables/rows/open_order_items.hpp"
#include "tables/rows/open_orders.hpp"

namespace velmora::open_orders {

struct ProjectedTicket;

// The store's in-store rows of the ids, by created_at then ticket_number.
Result<std::vector<rows::open_orders_Row>> query_tickets_by_ids(OpenOrdersContext& ctx,
                                                                const std::vector<std::string>& ids);
Result<std::optional<rows::open_orders_Row>> find_ticket_by_number(OpenOrdersContext& ctx, std::int64_t ticket_number);
// TICKET_NOT_FOUND "ticket does not exist" when the number never left the store.
Result<TicketDeparturePayload> find_ticket_departure(OpenOrdersContext& ctx, std::int64_t ticket_number);

// One projection per row, in row order, with a fixed number of reads.
Result<std::vector<ProjectedTicket>> project_tickets(OpenOrdersContext& ctx, const std::vector<rows::open_orders_Row>& rows);
// The projection of a ticket just inserted with its lines (in position
// order), as the rows the inserts answered: no sale names it yet.
Result<ProjectedTicket> project_new_ticket(OpenOrdersContext& ctx, const rows::open_orders_Row& row,
                                           const std::vector<rows::open_order_items_Row>& lines);
std::vector<TicketPayload> ticket_payloads_only(std::vector<ProjectedTicket> tickets);

// TICKET_NOT_FOUND "ticket does not exist" when the store has no such ticket.
Result<ProjectedTicket> load_ticket(OpenOrdersContext& ctx, const std::string& open_order_id);
// The ticket the sale paid at drop-off, projected; none without one.
Result<std::optional<ProjectedTicket>> find_ticket_paid_by_order(OpenOrdersContext& ctx, std::int64_t order_id);
// The rows of the ids; TICKET_CHANGED "ticket does not exist" when one is missing or repeated.
Result<std::vector<rows::open_orders_Row>> read_tickets_or_changed(OpenOrdersContext& ctx,
                                                                   const std::vector<std::string>& ids);

// open_orders/read and open_orders/pickup.
Result<OpenOrdersReadOutput> read_ticket_by_number(OpenOrdersContext& ctx, const SignedInSession& session,
                                                   const OpenOrdersReadInput& input);
Result<OpenOrdersPickupOutput> find_pickup_tickets(OpenOrdersContext& ctx, const SignedInSession& session,
                                                   const OpenOrdersPickupInput& input);

}  // namespace velmora::open_orders
