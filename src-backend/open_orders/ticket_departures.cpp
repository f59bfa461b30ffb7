/*
 * Takes garments off stored tickets, either whole tickets or quantities of single lines. Both
 * paths release the photos of the deleted lines, and the callers supply the lines, usually from
 * query_ticket_lines. Line quantities are compared and subtracted in hundredths, and a line is
 * deleted once its remaining quantity is taken.
 */
#include "open_orders/ticket_departures.hpp"

#include "base/money.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/ticket_dates.hpp"
#include "tables/rows/ticket_departures.hpp"

namespace velmora::open_orders {

namespace {

namespace oo = rows::open_orders_col;
namespace li = rows::open_order_items_col;

}  // namespace

// Zero hours ago is now, which gives this text the same UTC format as the cutoffs it is later
// compared with.
std::string utc_now_text(const OpenOrdersContext& ctx) { return utc_timestamp_hours_ago(ctx.clock, 0).value_or(""); }

// The line id breaks ties between equal positions, so the order is the same on each read.
Result<std::vector<rows::open_order_items_Row>> query_ticket_lines(OpenOrdersContext& ctx,
                                                                   const std::string& open_order_id) {
  return query_open_order_items_for_tickets(ctx.crud, {open_order_id},
                                            {ascending(li::position), ascending(li::open_order_item_id)});
}

// `lines` must be the complete lines of the ticket, read beforehand: they are deleted by ticket
// id, but photos are released only for the ids passed in. The ticket row goes last, after the
// lines that refer to it.
Result<void> record_ticket_departure(OpenOrdersContext& ctx, const rows::open_orders_Row& ticket,
                                     const std::vector<rows::open_order_items_Row>& lines, TicketDepartureKind kind) {
  rows::ticket_departures_Changes departure;
  departure.location_name = ticket.location_name;
  departure.ticket_number = ticket.ticket_number;
  departure.kind = kind == TicketDepartureKind::PickedUp ? "picked_up" : "cancelled";
  departure.open_order_id = ticket.open_order_id;
  VELMORA_TRY(crud::add_record(ctx.crud, std::move(departure)));
  VELMORA_TRY(delete_open_order_items_where(
      ctx.crud, f::eq(li::open_order_id, boost::json::value(ticket.open_order_id))));
  std::vector<std::int64_t> ids;
  for (const auto& l : lines) ids.push_back(l.open_order_item_id);
  VELMORA_TRY(release_garment_photos_of_lines(ctx.crud, ids, utc_now_text(ctx)));
  VELMORA_TRY(delete_open_orders_row(ctx.crud, ticket.open_order_id));
  return {};
}

// Lowers each line by what was picked. With 300 in the store, asking for 100 leaves 200; asking
// for 300 or 500 deletes the line. Label numbers are not touched, so a reduced line keeps its
// original range.
Result<void> apply_picked_quantities(OpenOrdersContext& ctx, const std::vector<rows::open_order_items_Row>& lines,
                                     const std::map<std::int64_t, std::int64_t>& picked) {
  std::vector<std::int64_t> deleted;
  for (const auto& line : lines) {
    auto in_store = parse_decimal_cents(line.quantity);
    if (!in_store) return db_unavailable(std::move(in_store).error());
    auto found = picked.find(line.open_order_item_id);
    std::int64_t asked = found == picked.end() ? 0 : found->second;
    std::int64_t taken = std::min(*in_store, asked);
    // Skips lines that were not asked for as well as zero or negative amounts, so a negative
    // request cannot raise a quantity.
    if (taken <= 0) continue;
    if (asked < *in_store) {
      rows::open_order_items_Patch patch;
      patch.quantity = format_money_cents(*in_store - taken);
      VELMORA_TRY(rows::update_open_order_items_row(ctx.crud, rows::open_order_items_Key{line.open_order_item_id},
                                                    std::move(patch)));
    } else {
      VELMORA_TRY(delete_open_order_items_row(ctx.crud, line.open_order_item_id));
      deleted.push_back(line.open_order_item_id);
    }
  }
  // One release after the loop covers the deleted lines. A line that was only reduced keeps its
  // photos, since some of its garments are still here.
  VELMORA_TRY(release_garment_photos_of_lines(ctx.crud, deleted, utc_now_text(ctx)));
  return {};
}

// Leaves the ticket row in place even if the last line was deleted; a caller that empties a ticket
// uses record_ticket_departure instead.
Result<void> record_partial_pickup(OpenOrdersContext& ctx, const rows::open_orders_Row& ticket,
                                   const std::vector<rows::open_order_items_Row>& lines,
                                   const std::map<std::int64_t, std::int64_t>& picked) {
  VELMORA_TRY(apply_picked_quantities(ctx, lines, picked));
  rows::open_orders_Patch patch;
  patch.has_picked_up_garments = true;
  // The extra condition on false makes this write happen for the first pickup only; later ones
  // match no row.
  VELMORA_TRY(rows::update_open_orders_rows(
      ctx.crud,
      f::all({f::eq(oo::open_order_id, boost::json::value(ticket.open_order_id)),
              f::eq(oo::has_picked_up_garments, boost::json::value(false))}),
      std::move(patch)));
  return {};
}

}  // namespace velmora::open_orders
