#include "open_orders/in_store_figures.hpp"

#include <fmt/format.h>

#include "base/money.hpp"
#include "catalog/garment_icons.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_lines.hpp"
#include "tables/column_value.hpp"
#include "tables/rows/store_settings.hpp"
#include "tables/statement.hpp"

namespace velmora::open_orders {

namespace {

namespace oo = rows::open_orders_col;
namespace ss = rows::store_settings_col;

// A stored line the statement prices: its price, quantity, discount and rate
// stored as the row decoding reads them (a range excludes a text, since
// SQLite orders every text after every number; the price's column keeps a
// fractional REAL only), within the bounds where the integer arithmetic
// below is exact (price x quantity and goods x discount under 2^63). The
// decimals are hundredths: an INTEGER n as n x 100, a REAL x as x x 100
// rounded, here only where that is within a thousandth of a whole number, so
// that adding a half and truncating rounds as the decoding does. Plain
// comparisons only: a function call per line costs more than the rest.
std::string near_hundredths(std::string_view column, std::string_view low, std::string_view high) {
  return fmt::format(
      "r.{0} BETWEEN {1} AND {2} AND r.{0} * 100.0 - CAST(r.{0} * 100.0 + 0.5 AS INTEGER) BETWEEN -0.001 AND 0.001",
      column, low, high);
}

std::string plain_line_sql() {
  return fmt::format(
      "r.price BETWEEN 0 AND 9999999999 AND r.price = CAST(r.price AS INTEGER) "
      "AND (r.unit = 'piece' OR r.unit = 'kg' OR r.unit = 'm2') AND {} AND {} "
      "AND r.tax_rate BETWEEN -10000000000000 AND 10000000000000",
      near_hundredths("quantity", "0.01", "90000"), near_hundredths("line_discount_percentage", "0", "100"));
}

constexpr std::string_view kQuantityHundredths = "CAST(r.quantity * 100.0 + 0.5 AS INTEGER)";

// The line's total as orders' pricing gives it (goods_line_amounts, then
// validate_checkout_item): goods = price x quantity / 100 and discount =
// goods x percentage / 10000, each rounded half away from zero (none is
// negative here), total = goods - discount; the rate does not change it.
std::string line_total_sql() {
  constexpr std::string_view discount = "CAST(r.line_discount_percentage * 100.0 + 0.5 AS INTEGER)";
  const std::string goods = fmt::format("((r.price * {} + 50) / 100)", kQuantityHundredths);
  return fmt::format("{0} - ({0} * {1} + 5000) / 10000", goods, discount);
}

std::string line_pieces_sql() {
  return fmt::format("CASE WHEN r.unit = 'piece' THEN {} ELSE 100 END", kQuantityHundredths);
}

struct InStoreSums {
  std::int64_t tickets = 0;
  std::int64_t long_uncollected_tickets = 0;
  std::int64_t other_lines = 0;  // lines outside the plain shape: not summed
  std::int64_t pieces = 0;
  std::int64_t long_uncollected_pieces = 0;
  WideAmount unpaid_total = 0;
};

// The tickets `tickets` matches, those of them `long_uncollected` matches
// (none without it), and their lines' pieces and, of the unpaid tickets, the
// lines' totals, in one statement. The lines come from a subquery that
// carries a LIMIT, so SQLite runs it as a co-routine instead of flattening
// it: each line's expressions are computed once. A sum of pieces past 64
// bits fails as "integer overflow" (every term is non-negative); the totals
// (each under 2^50) are summed as their parts above and below 2^32, joined
// in 128 bits: many lines stored before money was bounded pass 64 bits.
Result<InStoreSums> sum_in_store_tickets(CrudContext& ctx, const FilterNode& tickets,
                                         const std::optional<FilterNode>& long_uncollected) {
  const auto& ticket_table = crud::record_table<open_orders_Row>();
  const auto& line_table = crud::record_table<open_order_items_Row>();
  crud::Params params;
  auto ticket_condition = [&](std::string_view alias, bool long_only) -> Result<std::string> {
    if (long_only && !long_uncollected) return std::string("0");
    VELMORA_ASSIGN_OR_RETURN(auto scope, crud::scope_condition(ctx, ticket_table, alias, params));
    VELMORA_ASSIGN_OR_RETURN(auto where, crud::compile_filter(ctx, ticket_table, alias, tickets, params));
    std::string out = fmt::format("{} AND ({})", scope, where);
    if (long_only) {
      VELMORA_ASSIGN_OR_RETURN(auto late, crud::compile_filter(ctx, ticket_table, alias, *long_uncollected, params));
      out += fmt::format(" AND ({})", late);
    }
    return out;
  };
  VELMORA_ASSIGN_OR_RETURN(auto all_tickets, ticket_condition("t", false));
  VELMORA_ASSIGN_OR_RETURN(auto late_tickets, ticket_condition("t", true));
  VELMORA_ASSIGN_OR_RETURN(auto line_tickets, ticket_condition("t", false));
  VELMORA_ASSIGN_OR_RETURN(auto line_scope, crud::scope_condition(ctx, line_table, "r", params));
  std::string late_line = "0";
  if (long_uncollected) {
    VELMORA_ASSIGN_OR_RETURN(late_line, crud::compile_filter(ctx, ticket_table, "t", *long_uncollected, params));
  }
  const std::string sql = fmt::format(
      "SELECT (SELECT COUNT(*) FROM open_orders AS t WHERE {0}), (SELECT COUNT(*) FROM open_orders AS t WHERE {1}), "
      "COUNT(CASE WHEN NOT l.plain THEN 1 END), COALESCE(SUM(CASE WHEN l.plain THEN l.pieces END), 0), "
      "COALESCE(SUM(CASE WHEN l.plain AND l.late THEN l.pieces END), 0), "
      "COALESCE(SUM(CASE WHEN l.plain AND l.unpaid THEN l.total >> 32 END), 0), "
      "COALESCE(SUM(CASE WHEN l.plain AND l.unpaid THEN l.total & 4294967295 END), 0) "
      "FROM (SELECT ({2}) AS plain, ({3}) AS pieces, ({4}) AS total, ({5}) AS late, t.order_id IS NULL AS unpaid "
      "FROM open_order_items AS r JOIN open_orders AS t ON t.open_order_id = r.open_order_id "
      "WHERE {6} AND {7} LIMIT -1) AS l",
      all_tickets, late_tickets, plain_line_sql(), line_pieces_sql(), line_total_sql(), late_line, line_scope,
      line_tickets);
  VELMORA_ASSIGN_OR_RETURN(auto rows, crud::query_all(ctx.db, sql, params));
  const auto& row = rows.at(0);
  InStoreSums out;
  VELMORA_ASSIGN_OR_RETURN(out.tickets, crud::read_integer_column(row, 0));
  VELMORA_ASSIGN_OR_RETURN(out.long_uncollected_tickets, crud::read_integer_column(row, 1));
  VELMORA_ASSIGN_OR_RETURN(out.other_lines, crud::read_integer_column(row, 2));
  VELMORA_ASSIGN_OR_RETURN(out.pieces, crud::read_integer_column(row, 3));
  VELMORA_ASSIGN_OR_RETURN(out.long_uncollected_pieces, crud::read_integer_column(row, 4));
  VELMORA_ASSIGN_OR_RETURN(auto high, crud::read_integer_column(row, 5));
  VELMORA_ASSIGN_OR_RETURN(auto low, crud::read_integer_column(row, 6));
  out.unpaid_total = WideAmount{high} * (WideAmount{1} << 32) + low;
  return out;
}

Result<std::string> sum_text(WideAmount sum) {
  auto narrowed = narrow_wide_money(sum);
  if (!narrowed) return db_unavailable(std::move(narrowed).error());
  return format_money_cents(*narrowed);
}

struct PieceSums {
  WideAmount pieces = 0;
  WideAmount estimate = 0;
};

// Pieces of the lines whose ticket satisfies the filter; with `estimate`,
// also their priced totals. Each line decoded and priced: the figures of a
// store holding a line outside the plain shape.
Result<PieceSums> sum_lines_of_tickets(CrudContext& ctx, FilterNode tickets, bool estimate) {
  PieceSums sums;
  VELMORA_TRY(fold_open_order_items(ctx, ticket_related_filter(std::move(tickets)),
                                    [&](const rows::open_order_items_Row& row) -> Result<void> {
                                      VELMORA_ASSIGN_OR_RETURN(auto unit, catalog::decode_item_unit_column(row.unit));
                                      if (is_measured(unit)) {
                                        sums.pieces += 100;
                                      } else {
                                        auto quantity = parse_decimal_cents(row.quantity);
                                        if (!quantity) return db_unavailable(std::move(quantity).error());
                                        sums.pieces += *quantity;
                                      }
                                      if (estimate) {
                                        VELMORA_ASSIGN_OR_RETURN(auto priced, priced_line_from_ticket_item(row));
                                        sums.estimate += priced.line.line_total_amount.value;
                                      }
                                      return {};
                                    }));
  return sums;
}

Result<InStoreTicketStats> priced_ticket_stats(CrudContext& ctx, const FilterNode& base,
                                               const std::optional<FilterNode>& long_uncollected) {
  InStoreTicketStats out;
  VELMORA_ASSIGN_OR_RETURN(out.ticket_count, count_open_orders_rows(ctx, base));
  VELMORA_ASSIGN_OR_RETURN(auto all, sum_lines_of_tickets(ctx, base, false));
  VELMORA_ASSIGN_OR_RETURN(out.piece_count, sum_text(all.pieces));
  out.long_uncollected_piece_count = "0.00";
  if (long_uncollected) {
    VELMORA_ASSIGN_OR_RETURN(out.long_uncollected_ticket_count, count_open_orders_rows(ctx, *long_uncollected));
    VELMORA_ASSIGN_OR_RETURN(auto long_sums, sum_lines_of_tickets(ctx, *long_uncollected, false));
    VELMORA_ASSIGN_OR_RETURN(out.long_uncollected_piece_count, sum_text(long_sums.pieces));
  }
  VELMORA_ASSIGN_OR_RETURN(auto unpaid, sum_lines_of_tickets(ctx, f::all({base, f::is_null(oo::order_id)}), true));
  out.estimated_total = WideCents{unpaid.estimate};  // lines stored before money was bounded pass 64 bits
  return out;
}

// The tickets over each store's cutoff, none when no store sets one.
Result<std::optional<FilterNode>> long_uncollected_tickets(CrudContext& ctx,
                                                           std::optional<std::string_view> location_name,
                                                           const UtcClock& clock) {
  constexpr std::string_view key = "long_uncollected_days";
  crud::RowQuery settings;
  settings.filter = f::eq(ss::key, boost::json::value(key));
  if (location_name) settings.filter = f::all({settings.filter, at_store<rows::store_settings_Row>(*location_name)});
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_store_settings_rows(ctx, settings));
  std::vector<FilterNode> stores;
  for (const auto& row : rows) {
    VELMORA_ASSIGN_OR_RETURN(auto cutoff, long_uncollected_cutoff(key, row.value, clock));
    stores.push_back(f::all({at_store<open_orders_Row>(row.location_name), long_uncollected_filter(cutoff)}));
  }
  if (stores.empty()) return std::optional<FilterNode>{};
  return std::optional<FilterNode>(f::any(std::move(stores)));
}

}  // namespace

Result<InStoreTicketStats> in_store_ticket_stats(crud::CrudContext& ctx, std::optional<std::string_view> location_name,
                                                 const UtcClock& clock) {
  const FilterNode base = location_name ? at_store<open_orders_Row>(*location_name) : f::all();
  VELMORA_ASSIGN_OR_RETURN(auto long_uncollected, long_uncollected_tickets(ctx, location_name, clock));
  VELMORA_ASSIGN_OR_RETURN(auto sums, sum_in_store_tickets(ctx, base, long_uncollected));
  if (sums.other_lines > 0) return priced_ticket_stats(ctx, base, long_uncollected);
  InStoreTicketStats out;
  out.ticket_count = sums.tickets;
  out.piece_count = format_money_cents(sums.pieces);
  out.estimated_total = WideCents{sums.unpaid_total};
  out.long_uncollected_ticket_count = sums.long_uncollected_tickets;
  out.long_uncollected_piece_count = format_money_cents(sums.long_uncollected_pieces);
  return out;
}

}  // namespace velmora::open_orders
