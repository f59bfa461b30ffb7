/*
 * Loads one stored document with its lines, tax lines, payments and fiscal state, and builds the
 * full detail of the group around it. Rows are decoded into typed records first, and a value that
 * can't be read fails the load instead of being skipped. The detail starts from a snapshot that
 * load_full_order can supply, reads the group again through the caller's context, and works out
 * what is left of the current document after its refunds. The snapshot's own record and lines are
 * moved or copied into the result last, since earlier steps still read them.
 */
#include "orders/reads/order_loading.hpp"

#include <algorithm>
#include <set>

#include "base/money.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_records.hpp"
#include "gift_cards/gift_card_sales.hpp"
#include "orders/model/checkout.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "orders/reads/money_movements.hpp"
#include "orders/reads/document_summaries.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/gift_cards.hpp"
#include "tables/rows/order_tax_breakdown.hpp"

namespace velmora::orders {
namespace {

// Turns an absent row into an error, for callers that can't go on without the document.
// load_full_order reads the row itself because there an absent order is a normal, empty answer.
Result<rows::orders_Row> read_document(crud::CrudContext& ctx, std::string_view location_name, std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  if (!row) return db_unavailable("order does not exist");
  return std::move(*row);
}

// The fiscal state its records give the document; none without a record.
Result<void> attach_fiscal_state_to_order(crud::CrudContext& ctx, OrderDocumentRecord& document) {
  VELMORA_ASSIGN_OR_RETURN(auto records, list_order_fiscal_records(ctx, document.location_name, document.order_id));
  VELMORA_ASSIGN_OR_RETURN(auto state, fiscal::order_fiscal_state(records));
  // Leaving here keeps the fiscal fields as the caller's record already has them.
  if (!state) return {};
  document.fiscal_provider = state->provider;
  document.fiscal_environment = state->environment;
  document.fiscal_status = state->status;
  document.fiscal_error_message = std::move(state->error_message);
  document.fiscal_qr_payload = std::move(state->qr_payload);
  document.fiscal_rejection_action = state->rejection_action;
  return {};
}

// Copies field by field because the detail uses the same template with an optional id type, which
// is a separate type from the base of OrderLine. A field added to the template has to be added
// here too, or the detail shows its default. source_open_order_item_id isn't carried over.
CheckoutOrderItemRecord<std::optional<std::int64_t>> detail_item(const OrderLine& line) {
  CheckoutOrderItemRecord<std::optional<std::int64_t>> out;
  out.order_item_id = line.order_item_id;
  out.source_order_item_id = line.source_order_item_id;
  out.order_id = line.order_id;
  out.item_id = line.item_id;
  out.name = line.name;
  out.price = line.price;
  out.quantity = line.quantity;
  out.tax_rate = line.tax_rate;
  out.line_discount_percentage = line.line_discount_percentage;
  out.line_discount_amount = line.line_discount_amount;
  out.line_subtotal = line.line_subtotal;
  out.line_tax_amount = line.line_tax_amount;
  out.line_total_amount = line.line_total_amount;
  out.selected_attributes = line.selected_attributes;
  out.notes = line.notes;
  out.adjustment_kind = line.adjustment_kind;
  out.gift_card_number = line.gift_card_number;
  out.source_ticket_number = line.source_ticket_number;
  out.source_open_order_id = line.source_open_order_id;
  out.unit = line.unit;
  return out;
}

// Instants of stored times; a text that is no stored form sorts by itself.
struct CreatedOrder {
  std::optional<UtcDateTime> at;
  std::string text;
  std::int64_t order_id = 0;
  // Two readable times compare as instants, so different texts for the same instant tie and
  // order_id decides. If either time is unreadable, both are compared as raw text.
  bool operator<(const CreatedOrder& o) const {
    if (at && o.at && *at != *o.at) return *at < *o.at;
    if (!(at && o.at) && text != o.text) return text < o.text;
    return order_id < o.order_id;
  }
};

// Numbers of the cards the group's documents redeemed, ascending.
Result<std::vector<std::string>> gift_cards_redeemed_by_documents(crud::CrudContext& ctx,
                                                                  const std::vector<rows::orders_Row>& documents) {
  namespace col = rows::gift_cards_col;
  std::vector<std::vector<boost::json::value>> keys;
  // Each key holds store name, then order id, in the same order as the two columns named in the
  // filter below.
  for (const auto& d : documents) keys.push_back({boost::json::value(d.location_name), boost::json::value(d.order_id)});
  // Without documents there is nothing to match, so the empty answer is given before a filter with
  // no keys is built.
  if (keys.empty()) return std::vector<std::string>{};
  crud::RowQuery query;
  query.filter = crud::filter::in({col::used_order_location_name, col::used_order_id}, std::move(keys));
  query.sort = {crud::SortKey{col::card_number}};
  VELMORA_ASSIGN_OR_RETURN(auto cards, rows::query_gift_cards_rows(ctx, query));
  std::vector<std::string> out;
  for (auto& c : cards) out.push_back(std::move(c.card_number));
  return out;
}

}  // namespace

// Parses the columns that can fail first, then moves the remaining texts out of the row, which is
// taken by value for that purpose. Null attributes or a null kind are valid and leave the field
// empty; only a value that is present but unreadable is an error.
Result<OrderLine> decode_order_record(rows::order_items_Row row) {
  OrderLine out;
  if (row.selected_attributes) {
    auto parsed = json::decode_text<std::vector<CheckoutSelectedAttributeInput>>(*row.selected_attributes);
    if (!parsed) return db_unavailable(std::move(parsed).error());
    out.selected_attributes = std::move(*parsed);
  }
  if (row.adjustment_kind) {
    auto kind = parse_adjustment_kind(*row.adjustment_kind);
    if (!kind) return db_unavailable(std::move(kind).error());
    out.adjustment_kind = *kind;
  }
  VELMORA_ASSIGN_OR_RETURN(out.unit, catalog::decode_item_unit_column(row.unit));
  out.order_item_id = row.order_item_id;
  out.source_order_item_id = row.source_order_item_id;
  out.order_id = row.order_id;
  out.item_id = row.item_id;
  out.name = std::move(row.name);
  out.price = row.price;
  out.quantity = std::move(row.quantity);
  out.tax_rate = std::move(row.tax_rate);
  out.line_discount_percentage = std::move(row.line_discount_percentage);
  out.line_discount_amount = row.line_discount_amount;
  out.line_subtotal = row.line_subtotal;
  out.line_tax_amount = row.line_tax_amount;
  out.line_total_amount = row.line_total_amount;
  out.notes = std::move(row.notes);
  out.gift_card_number = std::move(row.gift_card_number);
  out.source_ticket_number = row.source_ticket_number;
  out.source_open_order_id = std::move(row.source_open_order_id);
  out.source_open_order_item_id = row.source_open_order_item_id;
  return out;
}

namespace {

Result<std::vector<OrderLine>> order_items_of(crud::CrudContext& ctx, const rows::orders_Row& document) {
  // The lines keep the order this query returns them in. One line that can't be decoded fails the
  // whole document, so a caller never gets a partial list.
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_linked_order_items_rows(ctx, {document}));
  if (rows.empty()) return db_unavailable("order items are required");
  std::vector<OrderLine> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    VELMORA_ASSIGN_OR_RETURN(auto line, decode_order_record(std::move(row)));
    out.push_back(std::move(line));
  }
  return out;
}

Result<std::vector<CheckoutTaxBreakdownRecord>> tax_breakdown_of(crud::CrudContext& ctx,
                                                                 const rows::orders_Row& document) {
  namespace col = rows::order_tax_breakdown_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(document.location_name)),
                                    crud::filter::eq(col::order_id, boost::json::value(document.order_id))});
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_order_tax_breakdown_rows(ctx, query));
  if (rows.empty()) return db_unavailable("order tax_breakdown is required");
  std::vector<std::pair<std::int64_t, CheckoutTaxBreakdownRecord>> keyed;
  for (const auto& row : rows) {
    // The rate becomes a number of hundredths so that sorting is numeric: 21, 10 and 4 sort as
    // 2100, 1000 and 400, whereas as text 4 would come before 21. The record's rate is formatted
    // from that number, which gives "4.00" for a stored 4.
    auto rate = parse_decimal_cents(row.tax_rate);
    if (!rate) return db_unavailable(std::move(rate).error());
    keyed.push_back({*rate, CheckoutTaxBreakdownRecord{format_money_cents(*rate), Cents{row.taxable_base},
                                                       Cents{row.tax_amount}}});
  }
  // A stable sort leaves lines with equal rates in the order the query gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<CheckoutTaxBreakdownRecord> out;
  for (auto& [rate, line] : keyed) out.push_back(std::move(line));
  return out;
}

}  // namespace

Result<std::vector<OrderLine>> load_order_items(crud::CrudContext& ctx, std::string_view location_name,
                                                std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto document, read_document(ctx, location_name, order_id));
  return order_items_of(ctx, document);
}

Result<std::vector<CheckoutTaxBreakdownRecord>> load_order_tax_breakdown(crud::CrudContext& ctx,
                                                                         std::string_view location_name,
                                                                         std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto document, read_document(ctx, location_name, order_id));
  return tax_breakdown_of(ctx, document);
}

Result<std::vector<rows::orders_Row>> load_order_refunds(crud::CrudContext& ctx, std::string_view location_name,
                                                         std::int64_t order_id) {
  namespace col = rows::orders_col;
  // The document is read first because its group id is part of the filter below. This also
  // separates an unknown order, which is an error, from an order without refunds, which gives an
  // empty list.
  VELMORA_ASSIGN_OR_RETURN(auto document, read_document(ctx, location_name, order_id));
  crud::RowQuery query;
  // A refund stays in its source's group; the group key leads the planner to
  // the group index, which statistics favour over the mostly-null source one.
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(document.location_name)),
                                    crud::filter::eq(col::order_group_id, boost::json::value(document.order_group_id)),
                                    crud::filter::eq(col::source_order_id, boost::json::value(document.order_id)),
                                    crud::filter::eq(col::invoice_type, boost::json::value("refund"))});
  return rows::query_orders_rows(ctx, query);
}

Result<std::map<std::int64_t, std::int64_t>> load_refunded_items(crud::CrudContext& ctx,
                                                                 std::string_view location_name,
                                                                 std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto refunds, load_order_refunds(ctx, location_name, order_id));
  return sum_refunded_quantity_by_source_item(ctx, refunds);
}

// Takes the lines by value and moves the surviving ones to the result in their original order. The
// map is keyed by the order_item_id of these same lines, so both arguments must come from one
// document; a line without an entry passes through unchanged.
Result<std::vector<OrderLine>> remaining_order_items(std::vector<OrderLine> lines,
                                                     const std::map<std::int64_t, std::int64_t>& refunded) {
  std::vector<OrderLine> out;
  for (auto& line : lines) {
    auto taken = refunded.find(line.order_item_id);
    if (taken == refunded.end()) {
      out.push_back(std::move(line));
      continue;
    }
    auto quantity = parse_decimal_cents(line.quantity);
    if (!quantity) return db_unavailable(std::move(quantity).error());
    std::int64_t left = 0;
    // Refunded quantities are zero or negative, so adding them takes away: 300 and -100 leave 200,
    // written back as "2.00".
    if (__builtin_add_overflow(*quantity, taken->second, &left))
      return db_unavailable("refunded quantity exceeds the integer range");
    // Only an exact zero drops the line; a negative rest isn't filtered out here.
    if (left == 0) continue;
    line.quantity = format_money_cents(left);
    // Goods lines are priced again from the unit price. At 10.00 with 21% tax and no discount, a
    // rest of 2.00 gives a total of 20.00, a tax base of 16.53 and tax of 3.47. A line with an
    // adjustment kind gets only its new quantity.
    if (!line.adjustment_kind) {
      auto discount = parse_decimal_cents(line.line_discount_percentage);
      if (!discount) return db_unavailable(std::move(discount).error());
      auto amounts = price_line_amounts(line.price, left, *discount, line.tax_rate);
      if (!amounts) return db_unavailable(std::move(amounts).error());
      line.line_total_amount = Cents{amounts->total};
      line.line_subtotal = Cents{amounts->tax_base};
      // Tax is the difference and isn't rounded separately, so subtotal and tax add up to the
      // total: 2000 less 1653 is 347.
      line.line_tax_amount = Cents{amounts->total - amounts->tax_base};
      line.line_discount_amount = Cents{amounts->discount};
    }
    out.push_back(std::move(line));
  }
  return out;
}

Result<std::optional<OrderSnapshot>> load_full_order(crud::CrudContext& ctx, std::string_view location_name,
                                                     std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  if (!row) return std::optional<OrderSnapshot>{};
  // Every part is read from the row just read.
  VELMORA_ASSIGN_OR_RETURN(auto view, document_view_of_row(ctx, *row));
  OrderSnapshot out;
  // The view was built from a copy of the row, so the row can be moved now. The item and tax
  // loaders below read it from out.row, which therefore has to be set before them.
  out.row = std::move(*row);
  // The cast moves just the OrderDocumentRecord part of the wider view into the snapshot.
  out.document = std::move(static_cast<OrderDocumentRecord&>(view));
  VELMORA_TRY(attach_fiscal_state_to_order(ctx, out.document));
  VELMORA_ASSIGN_OR_RETURN(auto payments, load_order_payment_entries(ctx, location_name, order_id));
  // Clearing first keeps payments the view may already hold from being listed twice.
  out.document.payments.clear();
  for (auto& p : payments) {
    out.document.payments.push_back(
        PaymentRecord{p.payment_sequence, p.payment_method, std::move(p.amount), std::move(p.paid_at), std::move(p.transaction)});
  }
  VELMORA_ASSIGN_OR_RETURN(out.items, order_items_of(ctx, out.row));
  VELMORA_ASSIGN_OR_RETURN(out.document.tax_breakdown, tax_breakdown_of(ctx, out.row));
  return std::optional<OrderSnapshot>(std::move(out));
}

Result<std::vector<AssociatedOrderSummaryPayload>> load_group_documents(crud::CrudContext&,
                                                                        const std::vector<rows::orders_Row>& documents) {
  // A refund's gift-card deduction (negative) nets into the document it refunds.
  std::map<std::size_t, std::int64_t> gift_card_by_position;
  std::map<std::int64_t, std::size_t> position_of;
  // Maps order ids to positions, because a refund names its source by id while the amounts are
  // kept by position.
  for (std::size_t i = 0; i < documents.size(); ++i) position_of[documents[i].order_id] = i;
  // Amounts add up in a wide type and are narrowed once at the end, where a sum that doesn't fit
  // fails the load. A document that used 500 and has a refund of -200 ends with 300.
  std::map<std::size_t, WideAmount> net;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto& d = documents[i];
    const std::int64_t own = d.gift_card_amount_used.value;
    if (d.invoice_type != "refund") {
      net[i] += own;
      continue;
    }
    // A refund without a source id and one whose source isn't in the list fail alike, so callers
    // must pass the whole group and not a selection of it.
    auto source = d.source_order_id ? position_of.find(*d.source_order_id) : position_of.end();
    if (source == position_of.end()) return db_unavailable("refund source is missing");
    net[source->second] += own;
  }
  for (const auto& [position, amount] : net) {
    VELMORA_ASSIGN_OR_RETURN(gift_card_by_position[position], checked_cents_orders(amount));
  }
  std::vector<std::pair<CreatedOrder, AssociatedOrderSummaryPayload>> keyed;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    VELMORA_ASSIGN_OR_RETURN(auto entry, summarize_associated_document(documents[i], i, gift_card_by_position));
    // The key carries both the parsed time and the stored text, since the comparison falls back to
    // the text when a time can't be parsed.
    CreatedOrder key{parse_timestamp_text(documents[i].created_at), documents[i].created_at, documents[i].order_id};
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AssociatedOrderSummaryPayload> out;
  out.reserve(keyed.size());
  for (auto& [key, entry] : keyed) out.push_back(std::move(entry));
  return out;
}

// Gathers the detail in steps: facts of the group, money movements, issued cards, related
// documents, remaining items, redeemed cards, the ticket in the store and the client. These are
// read anew, so they include what the caller has just written, while the document's own record and
// lines come from the snapshot. The snapshot must therefore already match the stored document.
Result<OrderDetailPayload> reload_order_group_after_write(crud::CrudContext& ctx, OrderSnapshot snapshot,
                                                          const OrderHooks& hooks) {
  const std::string location = snapshot.row.location_name;
  const std::int64_t group_id = snapshot.row.order_group_id;
  const std::int64_t order_id = snapshot.row.order_id;

  VELMORA_ASSIGN_OR_RETURN(auto facts, load_order_group_facts(ctx, location, group_id));
  auto group_facts = facts.groups.find(group_key_of_record(snapshot.row));
  if (group_facts == facts.groups.end()) return db_unavailable("order group does not exist");
  VELMORA_ASSIGN_OR_RETURN(OrderReadFacts group, compute_order_read_facts(facts, group_facts->second));
  const auto& documents = facts.documents;
  // A group's id is the order_id of its root, so a group whose documents lack that id is treated
  // as not existing.
  if (std::none_of(documents.begin(), documents.end(), [&](const auto& d) { return d.order_id == group_id; }))
    return db_unavailable("order group does not exist");

  OrderDetailPayload out;
  VELMORA_ASSIGN_OR_RETURN(out.money_movements, collect_order_money_movements(ctx, documents));

  VELMORA_ASSIGN_OR_RETURN(auto cards, gift_cards::list_gift_cards_issued_by_orders(ctx, documents));
  for (const auto& card : cards) {
    OrdersIssuedGiftCard entry{card.card_number, Cents{card.amount}};
    // Order ids are matched together with the store name. A card issued by this document goes into
    // both lists, which is why it is copied here and moved only afterwards.
    if (card.source_order_id == order_id && card.source_order_location_name == location)
      out.issued_gift_cards.push_back(entry);
    out.group_issued_gift_cards.push_back(std::move(entry));
  }

  VELMORA_ASSIGN_OR_RETURN(auto entries, load_group_documents(ctx, documents));
  auto own = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.order_id == order_id; });
  if (own == entries.end()) return db_unavailable("order is missing from its group");
  // The document's own entry is moved out before it is erased, so associated_orders ends up with
  // just the other documents of the group.
  out.document = std::move(*own);
  entries.erase(own);

  // The current document and its refunds are documents of the group read above.
  auto current = std::find_if(documents.begin(), documents.end(),
                              [&](const auto& d) { return d.order_id == group.current_order_id; });
  if (current == documents.end()) return db_unavailable("order does not exist");
  std::vector<OrderLine> current_lines;
  // The remaining items are those of the group's current document, which can be another one than
  // the document asked for. If it is the same, the lines are copied and not moved, because
  // out.items is built from them at the end.
  if (group.current_order_id == order_id) {
    current_lines = snapshot.items;
  } else {
    VELMORA_ASSIGN_OR_RETURN(current_lines, order_items_of(ctx, *current));
  }
  std::vector<rows::orders_Row> current_refunds;
  for (const auto& d : documents) {
    // An empty source_order_id never equals an id, so documents without a source are passed over.
    if (d.source_order_id == current->order_id && d.invoice_type == "refund") current_refunds.push_back(d);
  }
  VELMORA_ASSIGN_OR_RETURN(auto refunded, sum_refunded_quantity_by_source_item(ctx, current_refunds));
  VELMORA_ASSIGN_OR_RETURN(auto remaining, remaining_order_items(std::move(current_lines), refunded));
  // The cast keeps the wire record of each line and leaves source_open_order_item_id behind.
  for (auto& line : remaining) out.remaining_items.push_back(std::move(static_cast<CheckoutOrderItemRecord<std::int64_t>&>(line)));

  VELMORA_ASSIGN_OR_RETURN(out.used_gift_card_numbers, gift_cards_redeemed_by_documents(ctx, documents));

  // The lookup answers for the caller's store only.
  if (location == ctx.scope.location_name) {
    VELMORA_ASSIGN_OR_RETURN(auto ticket, group_ticket_in_store(hooks, ctx, group_id));
    if (ticket) {
      // Cancelling needs each garment still in the store, a group not yet cancelled, and a root
      // that is still the latest revision. If an adjustment 3 follows root 1, the ids differ and
      // the answer is no.
      bool cancellable = ticket->every_garment_in_store && group.order_status != OrderStatus::Cancelled &&
                         group.order_group_id == group.revision_order_id;
      if (cancellable) {
        // The fiscal method is looked up only after the cheaper conditions hold, and its answer
        // replaces the flag.
        VELMORA_ASSIGN_OR_RETURN(cancellable, order_under_current_fiscal_method(ctx, location, group_id));
      }
      // The ticket is reported even when it can't be cancelled; only the flag differs.
      out.in_store_ticket = InStoreTicket{ticket->open_order_id, ticket->ticket_number, cancellable};
    }
  }

  if (group.client_id) {
    VELMORA_ASSIGN_OR_RETURN(auto client, rows::get_clients_row(ctx, rows::clients_Key{*group.client_id}));
    if (client) {
      out.client_exists = true;
      // Phone and name recorded in the group win, and the client row just fills the gaps. A client
      // row that is gone is no error.
      if (!group.client_phone) group.client_phone = client->phone;
      if (!group.client_name) group.client_name = client->client_name;
    }
  }
  // This moves the group's facts away, so the checks on its status, current document and client
  // have to stay above.
  out.group = static_cast<OrderGroupSummaryPayload&&>(std::move(group));

  // Only the OrderDocumentRecord part of the result is assigned. The snapshot's items aren't
  // touched by this move and are still read below.
  static_cast<OrderDocumentRecord&>(out) = std::move(snapshot.document);
  out.associated_orders = std::move(entries);
  out.items.reserve(snapshot.items.size());
  for (const auto& line : snapshot.items) out.items.push_back(detail_item(line));
  return out;
}

}  // namespace velmora::orders
