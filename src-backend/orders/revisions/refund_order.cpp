/*
 * Carries out a refund: it computes the difference with build_refund, settles how the money goes
 * back, writes the refund document and records the money against it. The checks and the split come
 * before the first write, so a refused request leaves no document behind. The money records need
 * the key of the written document, and the client totals need the group as it was before and as it
 * is after, which fixes the order of the later steps.
 */
#include "orders/revisions/refund_order.hpp"

#include "orders/ledger/revision_lines.hpp"
#include "orders/ledger/revision_writer.hpp"
#include "orders/model/card_approvals.hpp"
#include "orders/reads/order_facts.hpp"
#include "orders/revisions/refund_computation.hpp"

namespace velmora::orders {
namespace {


// Adds in WideAmount and narrows once at the end, so only the final sum has to fit in cents.
Result<Cents> sum_cents(std::initializer_list<Cents> amounts) {
  WideAmount sum = 0;
  for (Cents amount : amounts) sum += amount.value;
  auto narrow = narrow_wide_money(sum);
  if (!narrow) return invalid_input(std::string(kIntegerOverflow));
  return Cents{*narrow};
}

}  // namespace

Result<OrderSnapshot> refund_order(crud::CrudContext& ctx, const RevisionCaller& caller,
                                      const OrderRefundBody& body, const OrderHooks& hooks,
                                      const UtcClock& clock) {
  if (body.card_transaction) VELMORA_TRY(check_card_transaction_unrecorded(ctx, body.card_transaction));
  VELMORA_ASSIGN_OR_RETURN(auto refund,
                           build_refund(ctx, caller.terminal, RefundRequest{body.order_id, body.group_revision,
                                                                            body.items, *body.returned_deductions}));
  // Handing back deductions can raise what is due. Goods of 5000 with a gift card of 3000 and 2000
  // paid, less 1000 of goods and the whole gift card, would leave 4000 to pay against 2000 paid.
  if (refund.added_due > 0) return invalid_input("a refund cannot leave the client more to pay");
  const auto& g = refund.group;
  const std::int64_t card_held = g.paid_card_amount.value;
  MoneyBack back;
  back.card_held = card_held;
  back.refund_cash_amount = body.refund_cash_amount;
  back.refund_card_amount = body.refund_card_amount;
  back.leaving = refund.refund_amount;
  back.returned_gift_card_value = refund.discount_returned;
  back.card_transaction = body.card_transaction;
  VELMORA_TRY(resolve_refund_money_split(back));

  const auto& p = refund.payload;
  const auto& current = refund.source.document;
  RevisionDocument document;
  document.kind = InvoiceType::Refund;
  copy_client_snapshot(g, document.client);
  document.amounts.subtotal = p.subtotal;
  document.amounts.tax_amount = p.tax_amount;
  // The four parts are signed differences, so the discount of a refund document is normally zero
  // or negative.
  VELMORA_ASSIGN_OR_RETURN(document.amounts.discount_amount,
                           sum_cents({p.fixed_discount_amount, p.gift_card_amount_used, p.client_amount_used,
                                      p.percent_discount_amount}));
  document.amounts.discount_percentage = current.discount_percentage;
  document.amounts.percent_discount_amount = p.percent_discount_amount;
  document.amounts.fixed_discount_amount = p.fixed_discount_amount;
  document.amounts.gift_card_amount_used = p.gift_card_amount_used;
  document.amounts.client_amount_used = p.client_amount_used;
  document.amounts.total_amount = p.total_amount;
  document.notes = current.notes;
  // Only the lines are moved out of refund; p and current still refer to its payload and source
  // and are used further down.
  document.lines = std::move(refund.lines);
  for (const auto& line : refund.source.lines) document.source_item_ids.push_back(line.order_item_id);
  document.tax_breakdown = p.tax_breakdown;
  // Taken once and passed on to the money records, so they carry the same time as the document.
  document.issued_at = now_sql_seconds(clock);
  VELMORA_ASSIGN_OR_RETURN(auto written, write_revision_document(ctx, caller.worker_id, current, document, clock));

  MoneyBackDocument target{written.location_name, written.order_id, written.client_id};
  crud::ReferenceChecks checked;  // the refund just written is its payments' parent
  VELMORA_TRY(crud::vouch_for_row(checked, written));
  VELMORA_TRY(record_money_back(ctx, hooks, caller.worker_id, target, back, 1, false, document.issued_at, &checked));
  // Loaded again once the document and the money are recorded, so the client totals change by the
  // difference between this group and g, which was read before the writes.
  VELMORA_ASSIGN_OR_RETURN(auto after, load_group_of(ctx, caller.terminal, current));
  VELMORA_TRY(apply_client_totals_change(ctx, g, after));
  VELMORA_ASSIGN_OR_RETURN(auto reread, load_full_order(ctx, written.location_name, written.order_id));
  if (!reread) return db_unavailable("refund is missing");
  return std::move(*reread);
}

}  // namespace velmora::orders
