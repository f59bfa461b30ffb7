/*
 * Runs `prepare_settlement` and reshapes its result into the lines, piece count and amounts to
 * show. Picked garments come first in ticket order, the added lines after them, and the amounts
 * are taken from the priced sale or set to zero when nothing is sold. Sums are gathered as
 * `WideAmount` and narrowed by `money_sum`, so one that does not fit ends in an error instead of
 * wrapping.
 */
#include "open_orders/settlement_preview.hpp"

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "open_orders/settlement_steps.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_settlement.hpp"

namespace velmora::open_orders {
namespace {

// `id` is the ticket line's, or none for an added line; the closing `false` says it was not paid
// before.
orders::TicketSettlePreviewLine preview_line(const orders::PricedLine& priced, std::optional<std::int64_t> id) {
  const auto& l = priced.line;
  return {id, l.name, l.price, l.quantity, l.unit, l.line_total_amount, false};
}

Result<Cents> money_sum(WideAmount sum) {
  auto narrow = narrow_wide_money(sum);
  if (!narrow) return new_app_error(errc::INVALID_INPUT, std::move(narrow).error());
  return Cents{*narrow};
}

}  // namespace

Result<orders::TicketSettlePreviewPayload> preview_open_orders_settle(OpenOrdersContext& ctx, const SignedInSession&,
                                                                      const OpenOrdersSettlePreviewInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto prepared, prepare_settlement(ctx, input.tickets, input.items, input.client_id,
                                                             input.discount_percentage));
  orders::TicketSettlePreviewPayload out;
  // Dues exist only for paid tickets that leave the store now, so a partial pickup of a paid
  // ticket adds nothing here.
  WideAmount due = 0;
  for (const auto& d : prepared.drop_off_dues) due += d.due_amount;
  VELMORA_ASSIGN_OR_RETURN(out.collected_amount_due, money_sum(due));

  // Goods lines of the priced sale: the unpaid picked garments in ticket
  // order, then the added lines.
  static const std::vector<orders::PricedLine> kNone;
  const auto& goods = prepared.priced_sale ? prepared.priced_sale->lines : kNone;
  std::size_t next = 0;
  // `next` moves through the priced lines in step with the unpaid picks. That works because
  // `prepare_settlement` gathers its lines by the same walk, so a change of order there needs the
  // same change here. With two unpaid picks, one paid pick and one added line, the goods used are
  // 0, 1, none, 2.
  for (const auto& picked : prepared.picked_tickets) {
    const bool paid = picked.ticket.row.order_id.has_value();
    for (const auto& line : picked.ticket.lines) {
      auto quantity = picked.picked.find(line.open_order_item_id);
      if (quantity == picked.picked.end()) continue;
      // A garment of a paid ticket is not in the priced sale: it is shown from the ticket line at
      // zero, and `next` stays where it is.
      if (paid) {
        const auto& l = line.priced.line;
        out.lines.push_back({line.open_order_item_id, l.name, l.price, quantity->second, l.unit, Cents{0}, true});
        continue;
      }
      if (next >= goods.size()) return db_unavailable("settlement lines out of step");
      out.lines.push_back(preview_line(goods[next++], line.open_order_item_id));
    }
  }
  for (; next < goods.size(); ++next) out.lines.push_back(preview_line(goods[next], std::nullopt));

  WideAmount pieces = 0;
  for (const auto& l : out.lines) pieces += line_piece_count(l.unit, l.quantity);
  VELMORA_ASSIGN_OR_RETURN(Cents piece_count, money_sum(pieces));
  out.piece_count = format_money_cents(piece_count);  // hundredths of a piece

  // With no sale only the dues are payable: a paid ticket that leaves owing 500 cents gives a
  // payable amount of 500.
  if (!prepared.priced_sale) {
    const Cents zero{0};
    out.goods_amount = out.fixed_discount_amount = out.percent_discount_amount = zero;
    out.gift_card_amount_used = out.client_amount_used = out.deduction_amount = zero;
    out.negative_adjustment_remainder_amount = out.total_amount = zero;
    out.payable_amount = out.collected_amount_due;
    return out;
  }
  const auto& sale = *prepared.priced_sale;
  out.fixed_discount_amount = sale.fixed_discount_amount;
  out.percent_discount_amount = sale.percent_discount_amount;
  out.gift_card_amount_used = sale.gift_card_amount_used;
  out.client_amount_used = sale.client_amount_used;
  out.negative_adjustment_remainder_amount = sale.negative_adjustment_remainder_amount;
  out.total_amount = sale.total_amount;
  const std::int64_t deduction = sale.discount_amount.value;
  const std::int64_t total = sale.total_amount.value;
  out.deduction_amount = sale.discount_amount;
  // Adding the deduction back gives the amount before discounts: total 900 and deduction 100 make
  // goods of 1000, and with 250 due the payable amount is 1150. Widening first keeps the additions
  // from overflowing.
  VELMORA_ASSIGN_OR_RETURN(out.goods_amount, money_sum(WideAmount{total} + deduction));
  VELMORA_ASSIGN_OR_RETURN(out.payable_amount, money_sum(WideAmount{total} + due));
  return out;
}

}  // namespace velmora::open_orders
