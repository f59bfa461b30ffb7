/*
 * Restates an order after its sale and settles the difference in money. adjust_order checks that
 * the request names the group's current state, prices the restated lines, validates the money
 * received and works out the money leaving before it writes anything. When the lines and
 * deductions are unchanged, money moves on the current document; otherwise a new adjustment
 * document carries the settled payments forward and its garments may come off the ticket. Both
 * paths then reload the group and apply the difference between its old and new state to the
 * client's totals.
 */
#include "orders/revisions/adjustment.hpp"

#include <algorithm>

#include "orders/ledger/revision_writer.hpp"
#include "orders/model/card_approvals.hpp"
#include "orders/model/payments.hpp"
#include "orders/reads/order_facts.hpp"
#include "orders/reads/order_selections.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/order_payments.hpp"

namespace velmora::orders {
namespace {

// Shared by the revision check and the document checks, so a stale request gets the same answer
// whichever one catches it.
AppError changed() { return new_app_error(errc::CONFLICT, "order has changed"); }

// The document's payment rows as the carried rows read them.
Result<std::vector<NewOrderPayment>> document_payments(crud::CrudContext& ctx, const rows::orders_Row& document) {
  namespace col = rows::order_payments_col;
  // The filter needs both location and order id, the pair that keys an order. No sort is
  // requested, so callers should not rely on the order of the rows.
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(document.location_name)),
                                    crud::filter::eq(col::order_id, boost::json::value(document.order_id))});
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_order_payments_rows(ctx, query));
  std::vector<NewOrderPayment> out;
  for (auto& row : rows) {
    NewOrderPayment p;
    p.amount = row.amount;
    p.reference = std::move(row.reference);
    p.payment_sequence = row.payment_sequence;
    auto method = parse_payment_method(row.payment_method);
    // An unknown method here comes from a stored row, not from the request, so it is reported as a
    // database failure.
    if (!method) return db_unavailable(std::move(method).error());
    p.payment_method = *method;
    p.is_pay_back = row.is_pay_back;
    out.push_back(std::move(p));
  }
  return out;
}

// The amounts come from the inner priced line, but the two open-order ids come from the PricedLine
// around it. Those ids tie the stored line to its garment on the ticket, which later adjustments
// use to compare quantities.
OrderLine revision_line_of(const PricedLine& priced) {
  OrderLine r;
  const auto& l = priced.line;
  r.item_id = l.item_id;
  r.name = l.name;
  r.price = l.price;
  r.quantity = l.quantity;
  r.tax_rate = l.tax_rate;
  r.line_discount_percentage = l.line_discount_percentage;
  r.line_discount_amount = l.line_discount_amount;
  r.line_subtotal = l.line_subtotal;
  r.line_tax_amount = l.line_tax_amount;
  r.line_total_amount = l.line_total_amount;
  r.selected_attributes = l.selected_attributes;
  r.notes = l.notes;
  r.adjustment_kind = l.adjustment_kind;
  r.gift_card_number = l.gift_card_number;
  r.source_ticket_number = l.source_ticket_number;
  r.source_open_order_id = priced.source_open_order_id;
  r.unit = l.unit;
  r.source_open_order_item_id = priced.open_order_item_id;
  return r;
}

}  // namespace

// Gift card and balance are compared as held minus kept. With 2000 held and 500 kept on the gift
// card, and 300 held and 100 kept of balance, the result is 1500 + 200 = 1700 cents.
Result<WideAmount> adjustment_discount_returned(const OrderGroupSummaryPayload& group, const RevisionResult& revision) {
  if (revision.unchanged) return WideAmount{0};
  const auto& c = revision.computation;
  const std::int64_t held_gift = group.gift_card_amount_used.value;
  const std::int64_t held_balance = group.client_amount_used.value;
  const std::int64_t kept_gift = c.gift_card_amount_used.value;
  const std::int64_t kept_balance = c.client_amount_used.value;
  const std::int64_t remainder = c.negative_adjustment_remainder_amount.value;
  WideAmount given_up = WideAmount{held_gift} - kept_gift;
  // Only the gift card part can cover a negative remainder: with 1500 given up, a remainder of
  // 1600 is refused even if client balance is also being released.
  if (given_up < remainder) return invalid_input("order adjustment cannot produce a remainder");
  WideAmount returned = given_up + (WideAmount{held_balance} - kept_balance);
  if (!narrow_wide_money(returned)) return invalid_input(std::string(kIntegerOverflow));
  return returned;
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> garments_removed_from_ticket(
    std::string_view open_order_id, const std::vector<OrderLine>& remaining,
    const std::vector<PricedLine>& restated) {
  // Each garment id maps to a pair: the quantity still on the order first, the restated quantity
  // second. Several lines of one garment add up, and a garment dropped from the restatement keeps
  // 0 as its second number. Quantities are in hundredths, so going from 2.00 to 0.50 gives the
  // pair 200 and 50.
  PaidGarmentQuantities sums;
  for (const auto& line : remaining) {
    // Lines from another ticket, or with no garment id, have nothing to take off this ticket.
    if (line.source_open_order_id != open_order_id || !line.source_open_order_item_id) continue;
    VELMORA_ASSIGN_OR_RETURN(std::int64_t quantity, stored_cents(line.quantity));
    sums[*line.source_open_order_item_id].first += quantity;
  }
  for (const auto& priced : restated) {
    if (priced.source_open_order_id != open_order_id || !priced.open_order_item_id) continue;
    // Restated quantities come from the request, so a bad one is invalid input, whereas the stored
    // quantities above go through stored_cents.
    auto quantity = parse_decimal_cents(priced.line.quantity);
    if (!quantity) return invalid_input(std::move(quantity).error());
    sums[*priced.open_order_item_id].second += *quantity;
  }
  return collect_paid_garment_reductions(sums);
}

Result<OrderSnapshot> adjust_order(crud::CrudContext& ctx, const RevisionCaller& caller,
                                      const OrderAdjustmentBody& body, const OrderHooks& hooks,
                                      const UtcClock& clock) {
  // Runs before the order is read, so a card transaction that is already recorded is reported
  // ahead of any other problem.
  VELMORA_TRY(check_adjustment_card_transactions_unrecorded(ctx, body.payments, body.card_transaction));
  VELMORA_ASSIGN_OR_RETURN(auto loaded, load_revision_source(ctx, caller.terminal.location_name, body.source_order_id));
  if (!loaded) return new_app_error(errc::NOT_FOUND, "source order does not exist");
  const RevisionSource& source = *loaded;
  const rows::orders_Row& current = source.document;
  VELMORA_ASSIGN_OR_RETURN(auto g, load_group_of(ctx, caller.terminal, current));
  if (!is_current_group_revision(body.group_revision, g.group_revision))
    return changed();
  // order_id may name either the current document or the group's invoice, but source_order_id must
  // be the current document. The restatement starts from that document's remaining lines, so an
  // older source would be adjusted from outdated quantities.
  bool names_open_document = body.order_id == g.current_order_id || (g.invoice_order_id && body.order_id == *g.invoice_order_id);
  if (!names_open_document || g.current_order_id != body.source_order_id) return changed();
  if (g.order_status == OrderStatus::Cancelled) return invalid_input("a cancelled order is not adjusted");
  auto reload = [&](const rows::orders_Row& document, const char* missing) -> Result<OrderSnapshot> {
    VELMORA_ASSIGN_OR_RETURN(auto snapshot, load_full_order(ctx, document.location_name, document.order_id));
    if (!snapshot) return db_unavailable(missing);
    return std::move(*snapshot);
  };

  VELMORA_ASSIGN_OR_RETURN(auto remaining, remaining_lines_of(source));
  VELMORA_ASSIGN_OR_RETURN(auto revision,
                           resolve_revision_lines(ctx, remaining, g,
                                                  RevisionRequest{body.items, body.discount_percentage,
                                                                  body.fixed_discount_amount, *body.returned_deductions}));
  // Computed before any write, so a remainder that cannot be covered stops the adjustment with
  // nothing stored.
  VELMORA_ASSIGN_OR_RETURN(WideAmount discount_returned, adjustment_discount_returned(g, revision));
  const std::string now = now_sql_seconds(clock);
  const auto& c = revision.computation;
  const std::int64_t new_total = c.total_amount.value;
  if (new_total < 0) return invalid_input("adjustment total_amount must not be negative");
  const std::int64_t settled_cash = g.paid_cash_amount.value;
  const std::int64_t settled_card = g.paid_card_amount.value;

  // Rows of this action: carried settled money (changed only), then money received now.
  std::vector<NewOrderPayment> carried;
  std::int64_t next_sequence = 1;
  if (revision.unchanged) {
    VELMORA_ASSIGN_OR_RETURN(auto existing, document_payments(ctx, current));
    // New rows join the payments already on this document, so numbering continues after the
    // highest sequence in use: existing 1, 2 and 4 give 5.
    for (const auto& row : existing) next_sequence = std::max(next_sequence, row.payment_sequence + 1);
  } else {
    VELMORA_ASSIGN_OR_RETURN(auto existing, document_payments(ctx, current));
    // A new document starts its own numbering. The settled cash and card are carried over as rows,
    // and money received now follows: two carried rows make the first new one number 3.
    VELMORA_ASSIGN_OR_RETURN(carried, payment_rows_for_split(settled_cash, settled_card, existing));
    next_sequence = static_cast<std::int64_t>(carried.size()) + 1;
  }
  auto received = validate_payments(body.payments, next_sequence);
  if (!received) return invalid_input(std::move(received).error());
  // A card may take no more than the restated order still owes.
  WideAmount still_owed = std::max<WideAmount>(0, WideAmount{new_total} - settled_cash - settled_card);
  // With a new total of 5000 and 4000 already settled, a card may take at most 1000. Cash has no
  // such limit, because any excess leaves again as money back. If the total fell below what is
  // settled, nothing is owed and any card amount is refused.
  if (received->card > still_owed) return invalid_input("card payments must not exceed the amount due");
  // The gate is consulted here only when money comes in; an adjustment that receives nothing skips
  // this call.
  if (received->cash != 0 || received->card != 0) VELMORA_TRY(hooks.cash_shift_gate(ctx, system_utc_clock()));

  const WideAmount held_cash = WideAmount{settled_cash} + received->cash;
  const WideAmount held_card = WideAmount{settled_card} + received->card;
  MoneyBack back;
  back.card_held = held_card;
  back.refund_cash_amount = body.refund_cash_amount;
  back.refund_card_amount = body.refund_card_amount;
  // Whatever is held beyond the new total must leave: 4000 settled plus 2000 cash received against
  // 4500 leaves 1500. The maximum with 0 covers an order that is still partly unpaid.
  back.leaving = std::max<WideAmount>(0, held_cash + held_card - new_total);
  back.returned_gift_card_value = discount_returned;
  back.card_transaction = body.card_transaction;
  // Called before the writes so that an impossible cash and card split is refused early; the
  // amounts themselves are read only by the no-movement test below.
  VELMORA_ASSIGN_OR_RETURN(auto split, resolve_refund_money_split(back));
  // Money going back is numbered after the rows received now, so the two sets of rows on one
  // document never share a sequence.
  const std::int64_t first_back_sequence = next_sequence + static_cast<std::int64_t>(received->rows.size());

  if (revision.unchanged) {
    // Nothing received and nothing to return means there is nothing to store, so the current
    // document is returned as it stands.
    if (received->rows.empty() && split.cash == 0 && split.card == 0) return reload(current, "current order is missing");
    VELMORA_TRY(insert_order_payments(ctx, caller.worker_id, current.order_id, now, received->rows));
    MoneyBackDocument target{current.location_name, current.order_id, current.client_id};
    VELMORA_TRY(record_money_back(ctx, hooks, caller.worker_id, target, back, first_back_sequence, false, now));
    // The group is read again after the payments are written; the client's totals move by the
    // difference between g and this later state.
    VELMORA_ASSIGN_OR_RETURN(auto after, load_group_of(ctx, caller.terminal, current));
    VELMORA_TRY(apply_client_totals_change(ctx, g, after));
    return reload(current, "current order is missing");
  }

  std::optional<std::string> ticket;
  std::vector<std::pair<std::int64_t, std::int64_t>> removed;
  // The ticket lookup is an optional hook. Without it, or when the group has no ticket, removed
  // stays empty and no garments are taken off.
  if (hooks.ticket_facts_of_order) {
    VELMORA_ASSIGN_OR_RETURN(auto facts, hooks.ticket_facts_of_order(ctx, current.order_group_id));
    if (facts) ticket = facts->open_order_id;
  }
  if (ticket) {
    VELMORA_ASSIGN_OR_RETURN(removed, garments_removed_from_ticket(*ticket, remaining, c.lines));
  }
  auto percentage = canonicalize_decimal_text(body.discount_percentage);
  if (!percentage) return invalid_input(std::move(percentage).error());

  RevisionDocument document;
  document.kind = InvoiceType::Adjustment;
  copy_client_snapshot(g, document.client);
  // These values are positional. The amounts share similar types, so a changed field order in
  // RevisionAmounts could put one amount in another's place without a compile error.
  document.amounts = RevisionAmounts{c.subtotal,           c.tax_amount,           c.discount_amount,
                                     *percentage,          c.percent_discount_amount, c.fixed_discount_amount,
                                     c.gift_card_amount_used, c.client_amount_used, c.total_amount};
  document.payments = std::move(carried);
  // Carried rows come first and received rows after them, matching the sequence numbers assigned
  // above.
  for (auto& row : received->rows) document.payments.push_back(row);
  document.notes = current.notes;
  for (const auto& line : c.lines) document.lines.push_back(revision_line_of(line));
  document.tax_breakdown = c.tax_breakdown;
  document.issued_at = now;
  VELMORA_ASSIGN_OR_RETURN(auto written, write_revision_document(ctx, caller.worker_id, current, document, clock));
  // The target is the new document, so the pay-back rows can only be recorded once it has been
  // written.
  MoneyBackDocument target{written.location_name, written.order_id, written.client_id};
  VELMORA_TRY(record_money_back(ctx, hooks, caller.worker_id, target, back, first_back_sequence, false, now));
  if (!removed.empty() && hooks.take_garments_off_order_ticket)
    VELMORA_TRY(hooks.take_garments_off_order_ticket(ctx, current.order_group_id, removed));
  VELMORA_ASSIGN_OR_RETURN(auto after, load_group_of(ctx, caller.terminal, written));
  VELMORA_TRY(apply_client_totals_change(ctx, g, after));
  return reload(written, "adjustment is missing");
}

}  // namespace velmora::orders
