/*
 * Turns the tickets and added lines of a request into one priced sale plus the dues of tickets
 * paid at drop-off, and writes such a sale. `prepare_settlement` leads: it reads the tickets, has
 * `pick_from_ticket` check the picks, gathers the lines of unpaid tickets, appends the added ones
 * and passes them to `price_settlement_sale`. `write_settlement_sale` takes lines and totals that
 * are already priced and does not price them again. Errors keep their causes apart: bad input, a
 * ticket that changed, or stored data that does not read.
 */
#include "open_orders/settlement_steps.hpp"

#include <set>

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_reads.hpp"
#include "orders/ledger/revision_lines.hpp"
#include "orders/ledger/sale_writer.hpp"
#include "orders/model/card_approvals.hpp"
#include "orders/model/checkout_gift_cards.hpp"

namespace velmora::open_orders {

// Reads "1.50" as 150. Request text goes through the same parser elsewhere, but there a failure is
// the caller's error and here it is a database fault.
Result<std::int64_t> stored_cents(std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents) return db_unavailable(std::move(cents).error());
  return *cents;
}

namespace {

AppError picked_out_of_line() {
  return invalid_input("picked quantity must be positive, unique per line and within the line");
}

// The garments picked from one ticket, checked against its in-store lines.
Result<PickedTicket> pick_from_ticket(ProjectedTicket ticket, const TicketSettleTicketInput& input) {
  // Checked before the picks, so a request made from an older view is refused even if its lines
  // would still fit.
  if (input.revision != ticket.payload.revision) return new_app_error(errc::TICKET_CHANGED, "ticket content changed");
  if (input.items.empty()) return invalid_input("each ticket needs picked garments");
  // Points into `ticket.lines`, which the loops below read as well, so the ticket is moved into
  // `out` only at the end.
  std::map<std::int64_t, const PricedTicketLine*> in_store;
  for (const auto& line : ticket.lines) in_store.emplace(line.open_order_item_id, &line);
  PickedTicket out;
  std::map<std::int64_t, std::int64_t> picked_cents;
  for (const auto& item : input.items) {
    auto found = in_store.find(item.open_order_item_id);
    if (found == in_store.end()) return invalid_input("open_order_item_id does not belong to the ticket");
    auto quantity = parse_decimal_cents(trim_white_space(item.quantity));
    if (!quantity) return invalid_input("quantity must be a finite number");
    const auto& line = found->second->priced.line;
    VELMORA_ASSIGN_OR_RETURN(std::int64_t whole, stored_cents(line.quantity));
    // With 300 hundredths in the line, 0, 301 and a second entry for the same line are all
    // refused.
    if (*quantity <= 0 || *quantity > whole || picked_cents.contains(item.open_order_item_id))
      return picked_out_of_line();
    // A measured garment of 2.50 can only go as 2.50, while 1 of 3 pieces may go alone.
    if (is_measured(line.unit) && *quantity != whole) return invalid_input("a measured garment is picked up whole");
    // Kept twice: as cents for the comparison below, and as newly formatted text for the sale, so
    // the spelling in the request is not carried on.
    picked_cents.emplace(item.open_order_item_id, *quantity);
    out.picked.emplace(item.open_order_item_id, format_money_cents(*quantity));
  }
  // True only if each line is picked whole. With lines of 300 and 100, picking both in full
  // empties the ticket; 200 and 100, or 300 alone, does not. A ticket without lines cannot get
  // this far, since at least one pick had to match a line.
  out.leaves_store = true;
  for (const auto& line : ticket.lines) {
    auto found = picked_cents.find(line.open_order_item_id);
    VELMORA_ASSIGN_OR_RETURN(std::int64_t whole, stored_cents(line.priced.line.quantity));
    if (found == picked_cents.end() || found->second != whole) out.leaves_store = false;
  }
  out.ticket = std::move(ticket);
  return out;
}

}  // namespace

// Leaves the stored quantity out, because the picked one can be smaller and is handed over beside
// this record.
orders::TicketLineForSale ticket_line_for_sale(const PricedTicketLine& line) {
  const auto& l = line.priced.line;
  return {l.item_id, l.name, l.price, l.tax_rate, l.line_discount_percentage, l.selected_attributes, l.notes, l.unit};
}

Result<void> open_orders_check_card_transactions_unrecorded(OpenOrdersContext& ctx,
                                                            const std::vector<orders::PaymentInput>& payments) {
  return orders::check_card_transactions_unrecorded(ctx.crud, payments);
}

// Compares the amount confirmed by the cashier with the one pricing computed. For 250 cents,
// "2.50" passes, "2.00" answers that the amount changed, and no confirmation answers that one is
// required. A confirmation is also answered as changed when no remainder is left.
Result<void> check_remainder_gift_card_confirmation(Cents computed, const std::optional<std::string>& confirmed) {
  const std::int64_t remainder = computed.value;
  if (!confirmed) {
    if (remainder < 1) return {};
    return new_app_error(errc::REMAINDER_GIFT_CARD_CONFIRMATION_REQUIRED, "remainder gift card confirmation is required");
  }
  auto amount = parse_decimal_cents(trim_white_space(*confirmed));
  if (!amount) return invalid_input("confirmed_remainder_gift_card_amount must be a finite number");
  if (*amount < 1) return invalid_input("confirmed_remainder_gift_card_amount must be greater than zero");
  if (remainder > 0 && remainder == *amount) return {};
  return new_app_error(errc::REMAINDER_GIFT_CARD_CONFIRMATION_CHANGED, "remainder gift card amount changed");
}

Result<std::vector<orders::PickedSaleLine>> resolve_added_lines(OpenOrdersContext& ctx,
                                                                const std::vector<orders::CheckoutItemInput>& items) {
  // The ids are gathered first so the catalog is loaded in one call with repeats folded. Lines
  // without an `item_id` add none, and if all are such, the catalog is not read.
  std::set<std::int64_t> catalog_ids;
  for (const auto& item : items) {
    if (item.open_order_item_id) return invalid_input("picked garments come from the tickets");
    if (item.item_id) catalog_ids.insert(*item.item_id);
  }
  catalog::SaleLineCatalog catalog;
  if (!catalog_ids.empty()) {
    VELMORA_ASSIGN_OR_RETURN(catalog, catalog::load_sale_line_catalog(ctx.crud, catalog_ids));
  }
  std::vector<orders::PickedSaleLine> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // The source stays empty: having no source ticket is how `price_settlement_sale` tells an
    // added line from a picked one.
    orders::PickedSaleLine line{item, {}};
    if (item.item_id) VELMORA_TRY(orders::resolve_catalog_selections(catalog, line.item, line.source.unit));
    out.push_back(std::move(line));
  }
  return out;
}

Result<orders::CheckoutTotals> price_settlement_sale(OpenOrdersContext& ctx,
                                                     const std::vector<orders::PickedSaleLine>& lines,
                                                     const std::optional<std::string>& discount_percentage) {
  VELMORA_ASSIGN_OR_RETURN(auto store_rates, fiscal::read_tax_rates_setting(ctx.crud, ctx.store()));
  std::vector<orders::PricedLine> priced;
  std::vector<orders::CheckoutItemInput> items;
  priced.reserve(lines.size());
  items.reserve(lines.size());
  for (const auto& line : lines) {
    // A picked garment keeps the rate it was taken in at; an added line takes the store's.
    const bool picked = line.source.source_open_order_id.has_value();
    // The list of allowed rates for a picked garment holds just its own, so it still passes after
    // the store's rates have changed.
    auto one = picked ? orders::validate_checkout_item(line.item, {line.item.tax_rate.value_or("")}, line.source)
                      : orders::validate_checkout_item(line.item, store_rates, line.source);
    if (!one) return invalid_input(std::move(one).error());
    // Picked lines skip this check, as their texts come from the stored ticket and not from the
    // request.
    if (!picked) VELMORA_TRY(orders::check_line_texts(one->line));
    priced.push_back(std::move(*one));
    items.push_back(line.item);
  }
  // Gift cards are judged by the store's own date, which can differ from the UTC date around
  // midnight.
  VELMORA_ASSIGN_OR_RETURN(auto today, store_local_today(ctx.crud, ctx.store(), ctx.clock));
  VELMORA_TRY(orders::resolve_checkout_gift_cards(ctx.crud, items, today));
  // Line limits are checked before the totals are computed from those lines; the document limits
  // need the totals and come after.
  if (auto checked = orders::check_line_money_limits(priced); !checked) return invalid_input(std::move(checked).error());
  auto totals = orders::compute_checkout_without_deductions(priced, discount_percentage.value_or("0.00"));
  if (!totals) return invalid_input(std::move(totals).error());
  if (auto checked = orders::check_document_money_limits(*totals); !checked) return invalid_input(std::move(checked).error());
  return std::move(*totals);
}

// Writes nothing itself. An unpaid ticket with two picks, a paid one leaving with 500 cents due
// and one added line give three settlement lines, one priced sale and one due of 500.
Result<PreparedSettlement> prepare_settlement(OpenOrdersContext& ctx, const std::vector<TicketSettleTicketInput>& tickets,
                                              const std::vector<orders::CheckoutItemInput>& items,
                                              std::optional<std::int64_t> client_id,
                                              const std::optional<std::string>& discount_percentage) {
  // 1, 2. Distinct tickets, all still in the store.
  std::vector<std::string> ids;
  // Points into `tickets`, which outlives the map. A failed `emplace` is what reveals a ticket
  // named twice.
  std::map<std::string, const TicketSettleTicketInput*> requested;
  for (const auto& t : tickets) {
    if (!requested.emplace(t.open_order_id, &t).second) return invalid_input("tickets must be unique");
    ids.push_back(t.open_order_id);
  }
  VELMORA_ASSIGN_OR_RETURN(auto rows, read_tickets_or_changed(ctx, ids));
  VELMORA_ASSIGN_OR_RETURN(auto projected, project_tickets(ctx, rows));
  // 3. One client.
  PreparedSettlement out;
  out.client_id = client_id;
  if (!projected.empty()) {
    const auto common = projected.front().row.client_id;
    for (const auto& t : projected) {
      // A client in the request does not override the tickets: client 7 sent with tickets of
      // client 8 is refused.
      if (t.row.client_id != common || (client_id && t.row.client_id != client_id))
        return invalid_input("picked tickets must belong to one client");
    }
    out.client_id = common;
  }
  // 4, 5. In ticket order (the rows are read by created_at, then ticket_number).
  for (auto& ticket : projected) {
    // The walk follows the rows and looks the request up, so the order in which the request names
    // its tickets has no effect.
    auto input = requested.find(ticket.row.open_order_id);
    if (input == requested.end()) return new_app_error(errc::TICKET_CHANGED, "ticket does not exist");
    VELMORA_ASSIGN_OR_RETURN(auto picked, pick_from_ticket(std::move(ticket), *input->second));
    // `ticket` has been moved from, so everything from here on reads `picked.ticket`.
    const auto& row = picked.ticket.row;
    // Without an `order_id` the picked garments are sold now. With one they already belong to a
    // sale, so they add no lines and at most a due.
    if (!row.order_id) {
      for (const auto& line : picked.ticket.lines) {
        auto quantity = picked.picked.find(line.open_order_item_id);
        if (quantity == picked.picked.end()) continue;
        out.settlement_lines.push_back(orders::picked_line_from_ticket_item(
            ticket_line_for_sale(line), quantity->second, line.open_order_item_id, row.open_order_id,
            row.ticket_number));
      }
    } else if (picked.leaves_store) {
      // Reached only when a paid ticket leaves the store; while garments remain, its debt is not
      // collected. Skipping zero keeps `due_amount` above zero for whoever reads the dues.
      auto due = narrow_wide_money(picked.ticket.payload.money.due_amount.value);
      if (!due) return db_unavailable(std::move(due).error());
      if (*due > 0) out.drop_off_dues.push_back(DropOffDue{*row.order_id, *due});
    }
    // Comes last in the loop, because `row` refers into `picked`.
    out.picked_tickets.push_back(std::move(picked));
  }
  // 6. The added lines after the picked ones.
  VELMORA_ASSIGN_OR_RETURN(auto added, resolve_added_lines(ctx, items));
  // The preview counts on the picked lines standing before these when it matches priced lines to
  // garments.
  for (auto& line : added) out.settlement_lines.push_back(std::move(line));
  // 7. The sale, when there is something to sell.
  if (out.settlement_lines.empty()) {
    // Having nothing to sell is valid while a ticket is picked up, as with garments already paid;
    // `priced_sale` then stays empty.
    if (out.picked_tickets.empty()) return invalid_input("order items are required");
    return out;
  }
  VELMORA_ASSIGN_OR_RETURN(out.priced_sale, price_settlement_sale(ctx, out.settlement_lines, discount_percentage));
  return out;
}

Result<orders::GeneratedOrderResponse> write_settlement_sale(OpenOrdersContext& ctx, const SignedInSession& session,
                                                             const SettlementSale& sale) {
  // Comes first, so a missing or outdated confirmation ends the call before any document is built.
  VELMORA_TRY(check_remainder_gift_card_confirmation(sale.priced.negative_adjustment_remainder_amount,
                                                     sale.confirmed_remainder_gift_card_amount));
  orders::SaleDocumentRequest request;
  if (sale.discount_percentage) {
    auto canonical = canonicalize_decimal_text(trim_white_space(*sale.discount_percentage));
    if (!canonical) return invalid_input(std::move(canonical).error());
    request.discount_percentage = std::move(*canonical);
  }
  // Only the check counts: the type is not copied into the request.
  auto type = orders::require_simplified_invoice_type(sale.invoice_type);
  if (!type) return invalid_input(std::move(type).error());
  request.notes =
      optional_trimmed_text(sale.notes ? std::optional<std::string_view>(*sale.notes) : std::nullopt);
  // Measured after trimming, so spaces around the notes do not count towards the limit.
  if (request.notes) VELMORA_TRY(check_text_length(*request.notes, "notes", kNoteMaxLength));
  request.client_id = sale.client_id;
  request.items.reserve(sale.lines.size());
  for (const auto& line : sale.lines) request.items.push_back(line.item);
  request.payments = sale.payments;
  // The amounts come from `sale.priced` and the items from `sale.lines`, so both must stem from
  // the same preparation.
  return orders::write_sale_document(ctx.crud, session.worker_id, request, sale.priced, ctx.order_hooks, ctx.clock);
}

}  // namespace velmora::open_orders
