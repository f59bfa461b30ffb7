/*
 * Computes what a ticket shows from its row, its in-store lines, its client and its sales.
 * project_ticket first reprices lines that a drop-off sale sold, then counts pieces in the store
 * and sold per line id, and derives items, money, flags and the revision. Much of it turns on
 * whether the ticket was paid at drop-off: then the sale covers the garments still in the store,
 * and otherwise in-store and sold pieces add up. Piece counts are held in hundredths, so 100 is
 * one piece.
 */
#include "open_orders/ticket_projection.hpp"

#include <map>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/json_writer.hpp"
#include "base/money.hpp"
#include "base/secure_random.hpp"
#include "catalog/garment_icons.hpp"
#include "orders/model/checkout.hpp"

namespace velmora::open_orders {

namespace {

boost::json::value optional_text(const std::optional<std::string>& text) {
  return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

boost::json::value attributes_value(const SelectedAttributeList& attributes) {
  // An absent list becomes null and an empty one becomes [], so the two give different revision
  // texts.
  if (!attributes) return nullptr;
  boost::json::array out;
  for (const auto& a : *attributes) {
    boost::json::object o;
    o["attribute_key"] = a.attribute_key;
    o["attribute_value"] = a.attribute_value;
    o["price_delta"] = a.price_delta;
    out.push_back(std::move(o));
  }
  return out;
}

// The line-with-labels object, members in their fixed order.
boost::json::object line_with_labels_object(const PricedTicketLine& l) {
  const auto& line = l.priced.line;
  boost::json::object o;
  // The names, order and formatting here go into the hashed revision text, so changing one of them
  // changes the revision of tickets whose lines did not change.
  o["open_order_item_id"] = l.open_order_item_id;
  o["item_id"] = line.item_id ? boost::json::value(*line.item_id) : boost::json::value(nullptr);
  o["name"] = line.name;
  o["price"] = format_money_cents(line.price);
  o["quantity"] = line.quantity;
  o["unit"] = catalog::item_unit_text(line.unit);
  o["tax_rate"] = line.tax_rate;
  o["line_discount_percentage"] = line.line_discount_percentage;
  o["line_discount_amount"] = format_money_cents(line.line_discount_amount);
  o["line_subtotal"] = format_money_cents(line.line_subtotal);
  o["line_tax_amount"] = format_money_cents(line.line_tax_amount);
  o["line_total_amount"] = format_money_cents(line.line_total_amount);
  o["selected_attributes"] = attributes_value(line.selected_attributes);
  o["notes"] = optional_text(line.notes);
  o["label_count"] = l.label_count;
  o["first_label_number"] = l.first_label_number;
  o["last_label_number"] = l.last_label_number;
  return o;
}

// Texts the pricing wrote always parse.
// A stored sale line's terms replace those of the in-store line it sold.
Result<PricedTicketLine> repriced_by_sale_line(const PricedTicketLine& in_store, const rows::order_items_Row& sold) {
  CheckoutItemInput item;
  item.open_order_item_id = in_store.open_order_item_id;
  item.item_id = sold.item_id;
  *item.name = sold.name;
  item.price = format_money_cents(sold.price);
  // The quantity stays that of the garments still in the store, while the price, tax rate and
  // discount come from the sale: of 3 sold with 1 left, 1 is priced at the sale's terms.
  item.quantity = in_store.priced.line.quantity;
  item.tax_rate = sold.tax_rate;
  item.line_discount_percentage = sold.line_discount_percentage;
  item.notes = sold.notes;
  if (sold.selected_attributes) {
    VELMORA_ASSIGN_OR_RETURN(item.selected_attributes, parse_selected_attributes_json(*sold.selected_attributes));
  }
  PricedTicketLine out = in_store;
  VELMORA_ASSIGN_OR_RETURN(out.priced, price_ticket_line(item, in_store.priced.line.unit));
  out.priced.line.selected_attributes = std::move(item.selected_attributes);
  return out;
}

// Holds borrowed pointers into the line vector and the sale lines, so neither may be resized or
// destroyed while entries are in use.
struct LineEntry {
  const PricedTicketLine* in_store = nullptr;
  const rows::order_items_Row* sold = nullptr;  // a line that left whole: its first sale line
  std::int64_t sold_pieces = 0;
};

// Describes the line from the in-store garments when there are some and from its first sale line
// otherwise, in which case out.in_store stays empty. One of the two pointers must be set, since
// `sold` is dereferenced without a check.
Result<TicketLine> ticket_line_of_sale(std::int64_t id, const LineEntry& entry, bool paid_at_drop_off) {
  TicketLine out;
  out.open_order_item_id = id;
  std::int64_t in_store_pieces = 0;
  if (entry.in_store) {
    const auto& line = entry.in_store->priced.line;
    out.item_id = line.item_id;
    out.name = line.name;
    out.unit = line.unit;
    out.selected_attributes = line.selected_attributes;
    out.notes = line.notes;
    in_store_pieces = line_piece_count(line.unit, line.quantity);
    TicketLineInStore s;
    s.quantity = line.quantity;
    s.price = line.price;
    s.tax_rate = line.tax_rate;
    s.line_discount_percentage = line.line_discount_percentage;
    s.line_total_amount = line.line_total_amount;
    s.label_count = static_cast<std::int32_t>(entry.in_store->label_count);
    for (auto n = entry.in_store->first_label_number; n <= entry.in_store->last_label_number; ++n)
      s.label_numbers.push_back(n);
    out.in_store = std::move(s);
  } else {
    const auto& sold = *entry.sold;
    out.item_id = sold.item_id;
    out.name = sold.name;
    VELMORA_ASSIGN_OR_RETURN(out.unit, catalog::decode_item_unit_column(sold.unit));
    if (sold.selected_attributes) {
      VELMORA_ASSIGN_OR_RETURN(out.selected_attributes, parse_selected_attributes_json(*sold.selected_attributes));
    }
    out.notes = sold.notes;
  }
  // Paid at drop-off, the sold pieces include those still here: 300 sold and 100 in store total
  // 300, with 200 picked up. Otherwise sold pieces have left: 200 sold and 100 in store also total
  // 300. Taking the maximum keeps the picked count from going below zero.
  std::int64_t total = paid_at_drop_off ? std::max(entry.sold_pieces, in_store_pieces) : entry.sold_pieces + in_store_pieces;
  out.total_piece_count = format_money_cents(total);
  out.picked_piece_count = format_money_cents(total - in_store_pieces);
  return out;
}

}  // namespace

std::string ticket_revision_text(const rows::open_orders_Row& row, const std::vector<PricedTicketLine>& lines,
                                 std::optional<std::uint64_t> group_revision) {
  // A positional array: client, delivery date, notes, lines, group revision. Missing values are
  // written as null so that later positions do not shift.
  boost::json::array text;
  text.push_back(row.client_id ? boost::json::value(*row.client_id) : boost::json::value(nullptr));
  text.push_back(optional_text(row.delivery_date));
  text.push_back(optional_text(row.notes));
  boost::json::array line_array;
  for (const auto& l : lines) line_array.push_back(line_with_labels_object(l));
  text.push_back(std::move(line_array));
  text.push_back(group_revision ? boost::json::value(*group_revision) : boost::json::value(nullptr));
  return json::write_ordered(text);
}

Result<ProjectedTicket> project_ticket(const rows::open_orders_Row& row, std::vector<PricedTicketLine> lines,
                                       const rows::clients_Row* client, const TicketSaleFacts& facts,
                                       const ProjectionDay& day) {
  ProjectedTicket out;
  const TicketSales* sales = nullptr;
  // A ticket without an entry leaves `sales` null, which the steps below treat as nothing sold or
  // received.
  if (auto found = facts.tickets.find(row.open_order_id); found != facts.tickets.end()) sales = &found->second;
  const bool paid_at_drop_off = row.order_id.has_value();

  // 1. Lines a drop-off sale sold take that sale's terms.
  if (paid_at_drop_off && sales) {
    for (auto& line : lines) {
      // The first matching sale line wins, and a line with no match keeps its own price.
      for (const auto& sold : sales->sale_lines) {
        if (sold.source_open_order_item_id != line.open_order_item_id) continue;
        VELMORA_ASSIGN_OR_RETURN(line, repriced_by_sale_line(line, sold));
        break;
      }
    }
  }
  // 3. The drop-off sale's group.
  std::optional<std::uint64_t> group_revision;
  if (paid_at_drop_off) {
    auto found = facts.drop_off_sales.find(*row.order_id);
    // A ticket naming an order must have that order among the facts; without it there is no group
    // revision to hash.
    if (found == facts.drop_off_sales.end()) return db_unavailable("drop-off sale has no order group");
    group_revision = found->second.group_revision;
  }
  // 4, 5. Pieces in the store and sold, per line.
  std::int64_t in_store_pieces = 0;
  // Ordered by id, so the items come out in ascending line id whatever the order of the inputs.
  std::map<std::int64_t, LineEntry> entries;
  for (const auto& line : lines) {
    in_store_pieces += line_piece_count(line.priced.line.unit, line.priced.line.quantity);
    entries[line.open_order_item_id].in_store = &line;
  }
  std::int64_t sold_pieces = 0;
  if (sales) {
    for (const auto& sold : sales->sale_lines) {
      if (sold.source_open_order_id != row.open_order_id) continue;
      VELMORA_ASSIGN_OR_RETURN(auto unit, catalog::decode_item_unit_column(sold.unit));
      auto quantity = parse_decimal_cents(sold.quantity);
      if (!quantity) return db_unavailable(std::move(quantity).error());
      // A measured item counts as one piece whatever its quantity: 2.50 of it adds 100, not 250.
      std::int64_t pieces = is_measured(unit) ? 100 : *quantity;
      sold_pieces += pieces;
      // Counted in the ticket's total but tied to no line, so it makes no item.
      if (!sold.source_open_order_item_id) continue;
      auto& entry = entries[*sold.source_open_order_item_id];
      // In-store lines were entered before this loop, so `sold` is set just for lines with nothing
      // left in the store.
      if (!entry.in_store && !entry.sold) entry.sold = &sold;
      entry.sold_pieces += pieces;
    }
  }
  // 6. One line per id, in store or picked up.
  auto& p = out.payload;
  for (const auto& [id, entry] : entries) {
    VELMORA_ASSIGN_OR_RETURN(auto line, ticket_line_of_sale(id, entry, paid_at_drop_off));
    p.items.push_back(std::move(line));
  }
  // 7. What the garments in the store are priced at.
  // Lines stored before money was bounded can sum past 64 bits: the money
  // is summed and written in 128 bits.
  WideAmount estimate = 0;
  if (!lines.empty()) {
    std::vector<PricedLine> priced;
    priced.reserve(lines.size());
    for (const auto& l : lines) priced.push_back(l.priced);
    auto total = orders::compute_checkout_total_wide(priced, "0.00");
    // Stored lines that cannot be summed are a data fault, not the caller's.
    if (!total) return db_unavailable(std::move(total).error());
    estimate = *total;
  }
  // 8. Money.
  const WideAmount sold_amount = sales ? sales->sold_amount : 0;
  const WideAmount paid = sales ? sales->received_amount : 0;
  // Paid at drop-off, the sale already holds the price of the garments here, and adding the
  // estimate would count it twice. Otherwise 10.00 in the store plus 5.00 sold, with 5.00
  // received, gives a total of 15.00 and 10.00 due.
  const WideAmount total = (paid_at_drop_off ? 0 : estimate) + sold_amount;
  p.money = TicketMoneyPayload{WideCents{total}, WideCents{paid}, WideCents{total - paid}};
  // 9. Revision.
  p.revision = sha256_hex(ticket_revision_text(row, lines, group_revision));
  // 10. Status.
  if (row.status == "received") p.status = TicketStatus::Received;
  else if (row.status == "ready") p.status = TicketStatus::Ready;
  else return db_unavailable("ticket status is invalid: " + row.status);
  // 11, 12. Flags.
  p.is_overdue = row.delivery_date && *row.delivery_date < day.today;
  // Waiting counts from when the ticket became ready, or from its creation if it has no ready
  // time; a moment equal to the cutoff already qualifies.
  p.is_long_uncollected = row.ready_at.value_or(row.created_at) <= day.cutoff;
  // 13. Pieces.
  p.piece_count = format_money_cents(in_store_pieces);
  // Same rule as for the money: after a drop-off payment the sold pieces include those in the
  // store.
  p.total_piece_count = format_money_cents(sold_pieces + (paid_at_drop_off ? 0 : in_store_pieces));
  p.estimated_amount = WideCents{estimate};
  // 2, 14. Client and stored members.
  if (client) {
    p.client_name = client->client_name;
    p.client_phone = client->phone;
  }
  p.open_order_id = row.open_order_id;
  p.ticket_number = row.ticket_number;
  p.client_id = row.client_id;
  p.delivery_date = row.delivery_date;
  p.is_home_delivery = row.is_home_delivery;
  p.delivery_address = row.delivery_address;
  p.rack = row.rack;
  p.ready_at = row.ready_at;
  p.notes = row.notes;
  p.order_id = row.order_id;
  p.label_total = row.label_total;
  p.created_at = row.created_at;
  p.updated_at = row.updated_at;
  out.row = row;
  // Has to come after the last use of the entries, which point into this vector, and of `lines`
  // itself.
  out.lines = std::move(lines);
  if (sales) out.sales = *sales;
  return out;
}

}  // namespace velmora::open_orders
