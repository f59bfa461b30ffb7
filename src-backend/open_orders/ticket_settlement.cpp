/*
 * Settles a visit in which garments are picked up: it divides the payments between what earlier
 * drop-off sales still owe and the sale of what is sold now, writes both, then takes the garments
 * off their tickets. Preparation comes first and supplies the dues, the priced sale and the picked
 * lines that the later steps use. Collections run before the tickets are updated, because they can
 * change ticket lines. A failing step returns its error at once and the later ones do not run.
 */
#include "open_orders/ticket_settlement.hpp"

#include <algorithm>

#include "base/money.hpp"
#include "base/text.hpp"
#include "open_orders/drop_off_collection.hpp"
#include "open_orders/settlement_steps.hpp"
#include "open_orders/ticket_departures.hpp"

namespace velmora::open_orders {
namespace {

// What a collection took, by method.
orders::TicketSettleCollection collection_of(const std::string& location, const DropOffDue& due,
                                             const CollectedDue& collected, const std::vector<PaymentShare>& shares) {
  orders::ByPaymentMethod<std::int64_t> paid;
  for (const auto& share : shares) paid[share.payment_method] += share.amount;
  // Only cash and card are added up below. A third method would be missing from the collected
  // amount, so adding one stops the build here.
  static_assert(orders::kPaymentMethodCount == 2);
  const std::int64_t cash = paid[orders::PaymentMethod::Cash], card = paid[orders::PaymentMethod::Card];
  orders::TicketSettleCollection out;
  out.location_name = location;
  out.order_id = collected.order_id;
  out.first_payment_sequence = collected.first_payment_sequence;
  out.collected_amount = Cents{cash + card};
  out.paid_cash_amount = Cents{cash};
  out.paid_card_amount = Cents{card};
  // What is still owed afterwards: a due of 500 with 200 in cash and 100 by card leaves 200.
  out.amount_due = Cents{due.due_amount - cash - card};
  return out;
}

}  // namespace

Result<orders::TicketSettlePayload> settle_tickets(OpenOrdersContext& ctx, const SignedInSession& session,
                                                   const OpenOrdersSettleInput& input) {
  // 1, 2.
  VELMORA_TRY(open_orders_check_card_transactions_unrecorded(ctx, input.payments));
  VELMORA_ASSIGN_OR_RETURN(auto prepared, prepare_settlement(ctx, input.tickets, input.items, input.client_id,
                                                             input.discount_percentage));
  // 3. Each payment goes to the dues in ticket order first, the rest to the sale.
  const auto& dues = prepared.drop_off_dues;
  std::vector<std::vector<PaymentShare>> due_shares(dues.size());
  // Carries over from one payment to the next. With dues of 300 and 500, a card payment of 600
  // covers the first and 300 of the second; 400 in cash then covers the last 200, and 200 is left
  // for the sale.
  std::vector<std::int64_t> remaining;
  for (const auto& due : dues) remaining.push_back(due.due_amount);
  std::vector<orders::PaymentInput> sale_payments;
  for (const auto& payment : input.payments) {
    auto amount = parse_decimal_cents(trim_white_space(payment.amount));
    if (!amount) return invalid_input("payment amount must be a finite number");
    VELMORA_TRY(check_money_limit(*amount, MoneyKind::Payment, "amount"));
    std::int64_t left = *amount;
    for (std::size_t i = 0; i < dues.size() && left > 0; ++i) {
      std::int64_t share = std::min(remaining[i], left);
      // A due that earlier payments have covered is passed over, so no empty share is recorded.
      if (share <= 0) continue;
      due_shares[i].push_back(PaymentShare{share, payment.payment_method, payment.transaction});
      remaining[i] -= share;
      left -= share;
    }
    // An amount of zero or less skips the loop above and is still passed on, so it is not dropped
    // silently: it reaches the sale or, without one, the refusal of leftover money.
    if (*amount <= 0 || left > 0)
      sale_payments.push_back(orders::PaymentInput{payment.payment_method, format_money_cents(left), payment.transaction});
  }
  // 4. Collections on the drop-off sales.
  orders::TicketSettlePayload out;
  for (std::size_t i = 0; i < dues.size(); ++i) {
    // A due that got no money is not collected and does not appear in the result.
    if (due_shares[i].empty()) continue;
    VELMORA_ASSIGN_OR_RETURN(auto collected, collect_drop_off_due(ctx, session, dues[i].order_id, due_shares[i]));
    out.collections.push_back(collection_of(ctx.store(), dues[i], collected, due_shares[i]));
  }
  // 5, 6. The sale of what is sold now.
  if (prepared.priced_sale) {
    SettlementSale sale{prepared.client_id,
                        prepared.settlement_lines,
                        *prepared.priced_sale,
                        std::move(sale_payments),
                        input.discount_percentage,
                        input.invoice_type,
                        input.notes,
                        input.confirmed_remainder_gift_card_amount};
    VELMORA_ASSIGN_OR_RETURN(out.order, write_settlement_sale(ctx, session, sale));
  } else {
    // With no sale there is no remainder to put on a gift card, so the confirmed amount is checked
    // against 0.00.
    VELMORA_TRY(check_remainder_gift_card_confirmation("0.00", input.confirmed_remainder_gift_card_amount));
    if (!sale_payments.empty())
      return invalid_input("garments paid at drop-off take no money beyond what their sales still owe");
  }
  // 7. The tickets: garments taken off, emptied tickets leave the store.
  // Only a collection changes ticket lines before this step; without one the
  // lines are the rows the preparation read.
  const bool lines_as_read = out.collections.empty();
  for (const auto& picked : prepared.picked_tickets) {
    const auto& row = picked.ticket.row;
    std::vector<rows::open_order_items_Row> lines;
    if (lines_as_read) {
      lines = picked.ticket.line_rows;
    } else {
      VELMORA_ASSIGN_OR_RETURN(lines, query_ticket_lines(ctx, row.open_order_id));
    }
    // A ticket that leaves is recorded whole with its lines, so no picked quantities are worked
    // out for it.
    if (picked.leaves_store) {
      VELMORA_TRY(record_ticket_departure(ctx, row, lines, TicketDepartureKind::PickedUp));
      out.closed_ticket_numbers.push_back(row.ticket_number);
      continue;
    }
    std::map<std::int64_t, std::int64_t> quantities;
    for (const auto& [id, text] : picked.picked) {
      VELMORA_ASSIGN_OR_RETURN(quantities[id], stored_cents(text));
    }
    VELMORA_TRY(record_partial_pickup(ctx, row, lines, quantities));
  }
  // 8.
  std::sort(out.closed_ticket_numbers.begin(), out.closed_ticket_numbers.end());
  // The closed numbers are sorted by now, so their order does not depend on the order in which
  // tickets were picked.
  return out;
}

// Adds the fiscal step to settle_tickets. It is queued only when a new sale was written; a visit
// that just collects on drop-off sales queues nothing here, and a failed settlement returns before
// this point.
Result<orders::TicketSettlePayload> settle_open_orders(OpenOrdersContext& ctx, const SignedInSession& session,
                                                       const OpenOrdersSettleInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto out, settle_tickets(ctx, session, input));
  if (out.order) queue_fiscal_submission_after_commit(ctx, session);
  return out;
}

}  // namespace velmora::open_orders
