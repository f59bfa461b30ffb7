#pragma once

// What the sales of a set of tickets charged, received and sold for each
// ticket: the sale that paid a ticket at drop-off and the pickup sales whose
// lines name it, read in one pass for one store.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/reads/document_reads.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/open_orders.hpp"

namespace velmora::open_orders {

struct DropOffSaleFacts {
  std::uint64_t group_revision = 0;
  bool is_latest_document = false;
  bool is_cancelled = false;
  bool fiscal_mode_matches = false;
};

struct TicketSales {
  // Of a drop-off sale: (percentage plus fixed discount, gift card used, client balance used).
  std::optional<std::array<std::int64_t, 3>> drop_off_amounts;
  std::vector<rows::order_items_Row> sale_lines;  // goods lines of the current documents from this ticket
  std::int64_t sold_amount = 0;
  std::int64_t received_amount = 0;
  bool has_refunds = false;
};

struct TicketSaleFacts {
  std::map<std::int64_t, DropOffSaleFacts> drop_off_sales;
  std::map<std::string, TicketSales> tickets;
};

Result<TicketSaleFacts> load_ticket_sale_facts(crud::CrudContext& ctx, std::string_view location_name,
                                               const std::vector<rows::open_orders_Row>& tickets);

// Shares of `total` proportional to the weights, keyed by an optional ticket
// index. The shares always add up to the total: what truncation leaves goes
// one cent per key (none first, then the highest index down), cycling.
std::map<std::optional<std::size_t>, WideAmount> split_amount_over_keys(
    const std::map<std::optional<std::size_t>, WideAmount>& weights, std::int64_t total);

}  // namespace velmora::open_orders
