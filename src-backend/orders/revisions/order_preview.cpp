/*
 * Answers what an adjustment would make of an order without recording anything here. preview_order
 * loads the source order, its remaining lines and its group, resolves the requested items and
 * discounts into a revision, and copies the revision's amounts into the payload. The two helpers
 * add what has to be compared with the group: the money already settled and the deductions held
 * against those kept. A failure at any step returns its error instead of a partly filled payload.
 */
#include "orders/revisions/order_preview.hpp"

#include "orders/ledger/money_back.hpp"
#include "orders/reads/order_facts.hpp"
#include "orders/revisions/adjustment.hpp"

namespace velmora::orders {

Result<Cents> settled_amount_of_group(const OrderGroupSummaryPayload& group) {
  const std::int64_t cash = group.paid_cash_amount.value;
  const std::int64_t card = group.paid_card_amount.value;
  // The addition is done in WideAmount because two large int64 amounts could overflow; a sum that
  // does not fit in cents again becomes an invalid-input error.
  auto sum = narrow_wide_money(WideAmount{cash} + card);
  if (!sum) return invalid_input(std::string(kIntegerOverflow));
  return Cents{*sum};
}

Result<ReturnedDeductionsPayload> adjustment_deductions_preview(const OrderGroupSummaryPayload& group,
                                                                const RevisionResult& revision) {
  const auto& c = revision.computation;
  DeductionCaps held;
  held.gift_card = group.gift_card_amount_used.value;
  held.balance = group.client_amount_used.value;
  AppliedDeductions kept;
  kept.gift_card_amount_used = c.gift_card_amount_used.value;
  kept.client_amount_used = c.client_amount_used.value;
  kept.total_amount = c.total_amount.value;
  kept.percent_discount_amount = c.percent_discount_amount.value;
  return returned_deductions_payload(held, kept);
}

Result<OrderPreviewPayload> preview_order(crud::CrudContext& ctx, const TerminalContext& terminal,
                                          const OrderPreviewBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto source, load_revision_source(ctx, terminal.location_name, body.source_order_id));
  // A failed load has already returned above, so an empty result here means the order was not
  // found.
  if (!source) return new_app_error(errc::NOT_FOUND, "source order does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto remaining, remaining_lines_of(*source));
  VELMORA_ASSIGN_OR_RETURN(auto g, load_group_of(ctx, terminal, source->document));
  VELMORA_ASSIGN_OR_RETURN(auto revision,
                           resolve_revision_lines(ctx, remaining, g,
                                                  RevisionRequest{body.items, body.discount_percentage,
                                                                  body.fixed_discount_amount, *body.returned_deductions}));
  VELMORA_ASSIGN_OR_RETURN(WideAmount returned, adjustment_discount_returned(g, revision));
  OrderPreviewPayload out;
  // This helper and the one before it read revision.computation, so both must run before the moves
  // below empty parts of it.
  VELMORA_ASSIGN_OR_RETURN(out.deductions, adjustment_deductions_preview(g, revision));
  VELMORA_ASSIGN_OR_RETURN(out.settled_amount, settled_amount_of_group(g));
  auto& c = revision.computation;
  out.subtotal = std::move(c.subtotal);
  out.tax_amount = std::move(c.tax_amount);
  out.total_amount = std::move(c.total_amount);
  out.discount_amount = std::move(c.discount_amount);
  out.percent_discount_amount = std::move(c.percent_discount_amount);
  out.fixed_discount_amount = std::move(c.fixed_discount_amount);
  out.gift_card_amount_used = std::move(c.gift_card_amount_used);
  out.client_amount_used = std::move(c.client_amount_used);
  out.tax_breakdown = std::move(c.tax_breakdown);
  // Keeps just the inner line of each computed line.
  for (auto& line : c.lines) out.lines.push_back(std::move(line.line));
  out.discount_returned = Cents{static_cast<std::int64_t>(returned)};
  return out;
}

}  // namespace velmora::orders
