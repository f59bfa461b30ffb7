#pragma once

// One stored ticket as every ticket read returns it: its revision, money,
// piece counts, flags and lines, derived from its rows and its sale facts.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "open_orders/open_orders_records.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_sale_facts.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/open_order_items.hpp"
#include "tables/rows/open_orders.hpp"

namespace velmora::open_orders {

// The ticket with what settlement, its preview and printing need beside it.
struct ProjectedTicket {
  rows::open_orders_Row row;
  TicketPayload payload;
  std::vector<PricedTicketLine> lines;  // in store, in ticket order
  std::optional<TicketSales> sales;
  std::vector<rows::open_order_items_Row> line_rows;  // every line as read, in ticket order
};

struct ProjectionDay {
  std::string today;   // store-local "YYYY-MM-DD"
  std::string cutoff;  // long-uncollected cutoff, UTC "%Y-%m-%d %H:%M:%S"
};

// The revision text: [client_id, delivery_date, notes, lines, group_revision].
std::string ticket_revision_text(const rows::open_orders_Row& row, const std::vector<PricedTicketLine>& lines,
                                 std::optional<std::uint64_t> group_revision);

Result<ProjectedTicket> project_ticket(const rows::open_orders_Row& row, std::vector<PricedTicketLine> lines,
                                       const rows::clients_Row* client, const TicketSaleFacts& facts,
                                       const ProjectionDay& day);

}  // namespace velmora::open_orders
