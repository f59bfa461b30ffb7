/*
 * Works out, for a set of tickets of one store, what their sales charged, what was received and
 * which goods lines belong to them. A ticket reaches a sale either through its own order_id, the
 * drop-off sale, or through sale lines that name it, the pickup sales. The loader reads the
 * documents as groups, gives a drop-off sale whole to its tickets and splits a pickup sale by the
 * weight of its lines. The line rows live in one map and are passed on as pointers, so that map
 * must not change until the last group is added.
 */
#include "open_orders/ticket_sale_facts.hpp"

#include <algorithm>
#include <set>

#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/ticketbai_constants.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "orders/model/checkout.hpp"
#include "orders/reads/document_reads.hpp"
#include "orders/reads/order_facts.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/rows/fiscal_records.hpp"

namespace velmora::open_orders {

namespace {

namespace fr = rows::fiscal_records_col;
using rows::order_items_Row;
using Key = std::optional<std::size_t>;

// (location_name, id) pairs of one store as a store condition and a one-column
// key set, which the indexes serve best.
template <class Row>
FilterNode in_store_with(std::string_view location_name, std::size_t column, const std::vector<std::int64_t>& ids) {
  return f::all({at_store<Row>(location_name), f::in({column}, line_id_tuples(ids))});
}

// Reads a decimal text as hundredths, so a quantity of 2.00 becomes 200. The texts come from
// stored rows, so one that fails to parse is reported as a database error and not as bad input.
Result<std::int64_t> cents_of(std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return db_unavailable(std::move(cents).error());
  return *cents;
}

// Sums are built in 128 bits and come back to 64 here; an amount that does not fit ends the load
// with an error instead of wrapping.
Result<std::int64_t> narrow(WideAmount value) {
  auto narrowed = narrow_wide_money(value);
  if (!narrowed) return db_unavailable(std::move(narrowed).error());
  return *narrowed;
}

Result<void> add_to(std::int64_t& sum, WideAmount value) {
  VELMORA_ASSIGN_OR_RETURN(auto v, narrow(WideAmount{sum} + value));
  sum = v;
  return {};
}

// Pickup lines: lines of sale documents (no source) naming one of the tickets.
Result<std::map<std::string, std::set<std::int64_t>>> pickup_orders_of_tickets(
    crud::CrudContext& ctx, std::string_view location_name, const std::vector<rows::open_orders_Row>& tickets) {
  std::map<std::string, std::set<std::int64_t>> out;
  if (tickets.empty()) return out;
  std::vector<std::string> ids;
  for (const auto& t : tickets) ids.push_back(t.open_order_id);
  VELMORA_ASSIGN_OR_RETURN(auto lines, orders::query_ticket_sale_lines(ctx, location_name, ids));
  for (const auto& line : lines) {
    if (line.source_open_order_id) out[*line.source_open_order_id].insert(line.order_id);
  }
  return out;
}

// The drop-off sales with no fiscal record, or whose latest record was made
// for the fiscal provider, authority and environment in force.
Result<std::set<std::int64_t>> orders_matching_fiscal_mode(crud::CrudContext& ctx, std::string_view location_name,
                                                           const std::vector<std::int64_t>& order_ids) {
  std::set<std::int64_t> out;
  if (order_ids.empty()) return out;
  VELMORA_ASSIGN_OR_RETURN(auto mode, fiscal::read_fiscal_mode(ctx));
  std::optional<std::array<std::string_view, 3>> current;
  // With no fiscal mode set, current stays empty and an order that has a record cannot match; one
  // without a record still does.
  if (mode) {
    std::string_view environment = mode->environment == fiscal::FiscalEnvironment::Test ? "test" : "production";
    current = std::array<std::string_view, 3>{fiscal::method_provider(mode->provider),
                                              fiscal::method_authority(mode->provider), environment};
  }
  crud::RowQuery query;
  query.filter = in_store_with<rows::fiscal_records_Row>(location_name, fr::order_id, order_ids);
  // The order matters to the loop that fills latest: a later record overwrites an earlier one, so
  // with records 5 and 9 for one order, 9 is compared.
  query.sort = {ascending(fr::fiscal_record_id)};
  VELMORA_ASSIGN_OR_RETURN(auto records, rows::query_fiscal_records_rows(ctx, query));
  std::map<std::int64_t, const rows::fiscal_records_Row*> latest;
  for (const auto& r : records) latest[r.order_id] = &r;
  for (auto id : order_ids) {
    auto found = latest.find(id);
    if (found == latest.end()) {
      out.insert(id);
      continue;
    }
    const auto& r = *found->second;
    if (current && r.provider == (*current)[0] && r.authority == (*current)[1] && r.environment == (*current)[2])
      out.insert(id);
  }
  return out;
}

// The pointers refer to rows owned by the map that load_current_lines returns. Refund lines carry
// negative quantities, so the refunded sums are added to a line's quantity, not subtracted.
struct GroupLines {
  std::vector<const order_items_Row*> current;  // goods lines, by order_item_id
  std::map<std::int64_t, std::int64_t> refunded;  // source_order_item_id -> summed quantity
};

// Weights of a pickup sale per ticket index of `ticket_list`: the current
// goods lines net of their refunds, lines netted to nothing left out.
Result<std::map<Key, WideAmount>> pickup_weights(const GroupLines& lines, const std::vector<std::string>& ticket_list) {
  std::map<Key, WideAmount> weights;
  for (const order_items_Row* line : lines.current) {
    std::int64_t weight = line->line_total_amount.value;
    if (auto r = lines.refunded.find(line->order_item_id); r != lines.refunded.end()) {
      VELMORA_ASSIGN_OR_RETURN(std::int64_t quantity, cents_of(line->quantity));
      // A quantity of 2.00 with a refund of -1.00 gives 200 - 100 = 100, and the line is priced
      // again for that one piece. With -2.00 the net is 0 and the line adds no weight. A line with
      // no refund keeps its stored total.
      WideAmount net = WideAmount{quantity} + r->second;
      if (net <= 0) continue;
      VELMORA_ASSIGN_OR_RETURN(std::int64_t discount, cents_of(line->line_discount_percentage));
      auto amounts = orders::price_line_amounts(line->price, static_cast<std::int64_t>(net), discount, line->tax_rate);
      if (!amounts) return db_unavailable(std::move(amounts).error());
      weight = amounts->total;
    }
    Key key;
    if (line->source_open_order_id) {
      auto at = std::find(ticket_list.begin(), ticket_list.end(), *line->source_open_order_id);
      if (at != ticket_list.end()) key = static_cast<std::size_t>(at - ticket_list.begin());
    }
    weights[key] += weight;
  }
  // A zero weight must not stay: the split may hand a left-over cent to a key it finds here, which
  // would charge a ticket for lines worth nothing.
  std::erase_if(weights, [](const auto& entry) { return entry.second == 0; });
  return weights;
}

using LinesByOrder = std::map<std::int64_t, std::vector<order_items_Row>>;

// Sale order_id -> the input tickets it concerns, in input order.
std::map<std::int64_t, std::vector<std::string>> sales_of_tickets(
    const std::vector<rows::open_orders_Row>& tickets,
    const std::map<std::string, std::set<std::int64_t>>& pickup_orders) {
  std::map<std::int64_t, std::vector<std::string>> sales;
  for (const auto& t : tickets) {
    // A ticket with an order_id takes only that sale. Lines of a drop-off sale can name the ticket
    // too, so reading pickup_orders as well could list it twice under one sale and double its
    // amounts.
    if (t.order_id) {
      sales[*t.order_id].push_back(t.open_order_id);
    } else if (auto found = pickup_orders.find(t.open_order_id); found != pickup_orders.end()) {
      for (auto id : found->second) sales[id].push_back(t.open_order_id);
    }
  }
  return sales;
}

// The lines of the current document of each sale's group and of the refunds
// made against it, by order_id.
Result<LinesByOrder> load_current_lines(crud::CrudContext& ctx, std::string_view location_name,
                                        const orders::OrderFactsContext& facts_ctx,
                                        const std::map<std::int64_t, std::vector<std::string>>& sales) {
  std::vector<std::int64_t> line_orders;
  for (const auto& [key, group] : facts_ctx.groups) {
    // Groups are matched by their id. A sale id that is no group's id gets no lines here and no
    // facts in the main loop.
    if (!sales.contains(key.id)) continue;
    const auto& current = facts_ctx.documents[group.current_document];
    line_orders.push_back(current.order_id);
    for (auto r : group.refunds) {
      // A refund of an earlier document in the group is passed over, since the weights start from
      // the lines of the current one.
      if (facts_ctx.documents[r].source_order_id == current.order_id) line_orders.push_back(facts_ctx.documents[r].order_id);
    }
  }
  LinesByOrder lines_by_order;
  if (!line_orders.empty()) {
    VELMORA_ASSIGN_OR_RETURN(auto lines, orders::query_store_document_lines(ctx, location_name, line_orders));
    for (auto& line : lines) lines_by_order[line.order_id].push_back(std::move(line));
  }
  return lines_by_order;
}

// One group's sale as the tickets it concerns see it.
struct GroupSale {
  // Borrowed from the map built by sales_of_tickets, which must outlive this struct.
  const std::vector<std::string>& ticket_ids;
  std::int64_t payable = 0;
  WideAmount received = 0;
  bool has_refunds = false;
  GroupLines lines;
};

// A sale paid at drop-off: each ticket it concerns takes all of it.
Result<void> add_drop_off_sale(TicketSaleFacts& out, const orders::OrderFactsContext& facts_ctx,
                               const orders::GroupKey& key, const orders::OrderReadFacts& read,
                               const GroupSale& sale, bool fiscal_mode_matches) {
  // Finds the highest order_id of the group. With documents 30 and 31 in group 30, the sale is not
  // the latest document.
  std::int64_t latest = 0;
  for (const auto& doc : facts_ctx.documents) {
    if (doc.tax_id == key.tax_id && doc.store_type == key.store_type && doc.location_name == key.location_name &&
        doc.order_group_id == key.id)
      latest = std::max(latest, doc.order_id);
  }
  out.drop_off_sales[key.id] = DropOffSaleFacts{read.group_revision, latest == key.id,
                                                read.order_status == orders::OrderStatus::Cancelled,
                                                fiscal_mode_matches};
  const std::int64_t percent = read.percent_discount_amount.value;
  const std::int64_t fixed = read.fixed_discount_amount.value;
  const std::int64_t gift_card = read.gift_card_amount_used.value;
  const std::int64_t balance = read.client_amount_used.value;
  VELMORA_ASSIGN_OR_RETURN(std::int64_t discounts, narrow(WideAmount{percent} + fixed));
  // Nothing is split: a sale of 1000 that concerns two tickets adds 1000 to both, so the amounts
  // of tickets sharing a sale must not be summed.
  for (const auto& id : sale.ticket_ids) {
    auto& sales_of = out.tickets[id];
    VELMORA_TRY(add_to(sales_of.sold_amount, sale.payable));
    VELMORA_TRY(add_to(sales_of.received_amount, sale.received));
    sales_of.has_refunds = sales_of.has_refunds || sale.has_refunds;
    sales_of.drop_off_amounts = std::array<std::int64_t, 3>{discounts, gift_card, balance};
    for (const auto* line : sale.lines.current) sales_of.sale_lines.push_back(*line);
  }
  return {};
}

// Refunds against the current document lower the weights of its lines.
Result<void> add_refunded_quantities(GroupLines& lines, const orders::OrderFactsContext& facts_ctx,
                                     const orders::OrderGroupFacts& group, const LinesByOrder& lines_by_order) {
  const auto& current = facts_ctx.documents[group.current_document];
  for (auto r : group.refunds) {
    const auto& refund = facts_ctx.documents[r];
    if (refund.source_order_id != current.order_id) continue;
    auto found = lines_by_order.find(refund.order_id);
    if (found == lines_by_order.end()) continue;
    for (const auto& line : found->second) {
      // Without its source item a returned quantity cannot be tied to a sold line, and the weights
      // would be off with no sign of it, so the load fails.
      if (!line.source_order_item_id) return db_unavailable("refund item source is missing");
      VELMORA_ASSIGN_OR_RETURN(std::int64_t quantity, cents_of(line.quantity));
      lines.refunded[*line.source_order_item_id] += quantity;
    }
  }
  return {};
}

// A pickup sale: split over the tickets its goods lines name, by their weights.
Result<void> add_pickup_sale(TicketSaleFacts& out, const GroupSale& sale) {
  // Every ticket the goods lines name, in order of first line.
  std::vector<std::string> ticket_list;
  // The list comes from the whole sale and not from the tickets asked for, so a ticket's share is
  // the same whichever tickets are loaded with it.
  for (const auto* line : sale.lines.current) {
    if (line->source_open_order_id &&
        std::find(ticket_list.begin(), ticket_list.end(), *line->source_open_order_id) == ticket_list.end())
      ticket_list.push_back(*line->source_open_order_id);
  }
  VELMORA_ASSIGN_OR_RETURN(auto weights, pickup_weights(sale.lines, ticket_list));
  auto shares = split_amount_over_keys(weights, sale.payable);
  std::map<std::size_t, WideAmount> takes;
  WideAmount remaining = sale.received;
  // Map order visits the indexes from the lowest up, so the ticket with the earliest line is paid
  // first. With shares of 500 and 300 and 600 received, the takes are 500 and 100. The none share
  // is skipped: goods without a ticket count as paid last.
  for (const auto& [k, share] : shares) {
    if (!k) continue;
    WideAmount take = std::max<WideAmount>(0, std::min(share, remaining));
    remaining -= take;
    takes[*k] = take;
  }
  for (const auto& id : sale.ticket_ids) {
    // The entry is made even when no share follows, so a ticket returned whole reads as sold for 0
    // with has_refunds set.
    auto& sales_of = out.tickets[id];
    auto at = std::find(ticket_list.begin(), ticket_list.end(), id);
    if (at != ticket_list.end()) {
      std::size_t index = static_cast<std::size_t>(at - ticket_list.begin());
      if (auto share = shares.find(index); share != shares.end()) {
        VELMORA_TRY(add_to(sales_of.sold_amount, share->second));
        VELMORA_TRY(add_to(sales_of.received_amount, takes[index]));
      }
    }
    sales_of.has_refunds = sales_of.has_refunds || sale.has_refunds;
    for (const auto* line : sale.lines.current) {
      if (line->source_open_order_id == id) sales_of.sale_lines.push_back(*line);
    }
  }
  return {};
}

}  // namespace

// Gives each key total * weight / sum, cut toward zero, then hands out the remainder. Weights of
// 100, 100 and 100 with a total of 1000 start at 333 each; one cent is left and index 2 ends at
// 334. Empty weights give no shares, so the total then goes to no key.
std::map<Key, WideAmount> split_amount_over_keys(const std::map<Key, WideAmount>& weights, std::int64_t total) {
  std::map<Key, WideAmount> shares;
  if (weights.empty()) return shares;
  WideAmount sum = 0;
  bool sum_fits = true;
  for (const auto& [key, weight] : weights) sum_fits = sum_fits && !__builtin_add_overflow(sum, weight, &sum);
  WideAmount assigned = 0;
  for (const auto& [key, weight] : weights) {
    WideAmount product = 0;
    WideAmount share = 0;
    // When the sum is 0 or a step overflows, the share stays 0 and the amount goes out through the
    // remainder instead, so the total is still met.
    if (sum_fits && sum != 0 && !__builtin_mul_overflow(weight, WideAmount{total}, &product)) share = product / sum;
    shares[key] = share;
    assigned += share;
  }
  // Each share lies between 0 and the total, so the remainder fits 128 bits.
  WideAmount remainder = WideAmount{total} - assigned;
  // The none key first, then ticket indexes from the highest down.
  std::vector<Key> order;
  if (weights.contains(std::nullopt)) order.push_back(std::nullopt);
  for (auto k = weights.rbegin(); k != weights.rend(); ++k) {
    if (k->first) order.push_back(k->first);
  }
  const WideAmount keys = static_cast<WideAmount>(order.size());
  // Empty weights returned early, so keys is not 0. The rest, extra, has the remainder's sign and
  // is smaller in size than keys, so one pass uses it up: 5 over three keys gives 1 each and one
  // more to the first two.
  const WideAmount each = remainder / keys;
  WideAmount extra = remainder % keys;
  for (const auto& key : order) {
    shares[key] += each;
    if (extra > 0) {
      shares[key] += 1;
      --extra;
    } else if (extra < 0) {
      shares[key] -= 1;
      ++extra;
    }
  }
  return shares;
}

// A ticket without a sale gets no entry in the result, so callers must expect missing keys. The
// first error ends the load and no partial facts are returned.
Result<TicketSaleFacts> load_ticket_sale_facts(crud::CrudContext& ctx, std::string_view location_name,
                                               const std::vector<rows::open_orders_Row>& tickets) {
  TicketSaleFacts out;
  std::vector<std::int64_t> drop_off_ids;
  for (const auto& t : tickets) {
    if (t.order_id) drop_off_ids.push_back(*t.order_id);
  }
  VELMORA_ASSIGN_OR_RETURN(auto pickup_orders, pickup_orders_of_tickets(ctx, location_name, tickets));
  const auto sales = sales_of_tickets(tickets, pickup_orders);
  if (sales.empty()) return out;

  std::vector<std::int64_t> sale_ids;
  for (const auto& [id, list] : sales) sale_ids.push_back(id);
  VELMORA_ASSIGN_OR_RETURN(auto documents, orders::query_store_group_documents(ctx, location_name, sale_ids));
  // Every document of the groups is read: their payments complete the facts.
  VELMORA_ASSIGN_OR_RETURN(auto payments, orders::sum_and_count_payments_by_order(ctx, documents));
  // The documents are moved away here, so their payments have to be summed before this call.
  VELMORA_ASSIGN_OR_RETURN(auto facts_ctx, orders::build_order_facts_context(std::move(documents), payments));
  VELMORA_ASSIGN_OR_RETURN(auto fiscal_matches, orders_matching_fiscal_mode(ctx, location_name, drop_off_ids));
  VELMORA_ASSIGN_OR_RETURN(auto lines_by_order, load_current_lines(ctx, location_name, facts_ctx, sales));
  const std::set<std::int64_t> drop_off_set(drop_off_ids.begin(), drop_off_ids.end());

  for (const auto& [key, group] : facts_ctx.groups) {
    auto found_sale = sales.find(key.id);
    if (found_sale == sales.end()) continue;
    VELMORA_ASSIGN_OR_RETURN(auto read, orders::compute_order_read_facts(facts_ctx, group));
    GroupSale sale{.ticket_ids = found_sale->second, .payable = 0, .received = 0, .has_refunds = false, .lines = {}};
    sale.payable = read.total_amount.value;
    // What is no longer due counts as received: a payable of 1000 with 400 due gives 600.
    sale.received = WideAmount{sale.payable} - read.amount_due.value;
    sale.has_refunds = !group.refunds.empty();
    const auto& current = facts_ctx.documents[group.current_document];
    if (auto found = lines_by_order.find(current.order_id); found != lines_by_order.end()) {
      for (const auto& line : found->second) {
        // Adjustment lines are not goods: they carry no weight and are not listed under a ticket.
        if (!line.adjustment_kind) sale.lines.current.push_back(&line);
      }
    }
    // Drop-off sales leave the loop before refund lines are examined, as they need no weights; a
    // refund line without its source item therefore fails the load only for a pickup sale.
    if (drop_off_set.contains(key.id)) {
      VELMORA_TRY(add_drop_off_sale(out, facts_ctx, key, read, sale, fiscal_matches.contains(key.id)));
      continue;
    }
    VELMORA_TRY(add_refunded_quantities(sale.lines, facts_ctx, group, lines_by_order));
    VELMORA_TRY(add_pickup_sale(out, sale));
  }
  return out;
}

}  // namespace velmora::open_orders
