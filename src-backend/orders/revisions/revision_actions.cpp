/*
 * Joins each order revision to the work that follows it. An action runs the revision on ctx.crud
 * with the session's context, queues a fiscal submission and answers with the order group reloaded
 * from the written order. A failed revision returns early, so nothing is queued for it. The client
 * correction and the invoice conversion add steps of their own between the write and the answer.
 */
#include "orders/revisions/revision_actions.hpp"

#include <utility>

#include "orders/ledger/invoice_conversion.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/reads/order_loading.hpp"
#include "orders/revisions/adjustment.hpp"
#include "orders/revisions/client_correction.hpp"
#include "orders/revisions/order_cancellation.hpp"
#include "orders/revisions/refund_order.hpp"

namespace velmora::orders {

Result<OrderDetailPayload> refund_order_action(OrdersContext& ctx, const SignedInSession& session,
                                               const OrderRefundBody& body) {
  // The braces build a RevisionCaller that only refers to session.context, so it is valid for this
  // call and must not be kept. The clock is left at its default, the system clock.
  VELMORA_ASSIGN_OR_RETURN(auto written, refund_order(ctx.crud, {session.context, session.worker_id}, body, ctx.hooks));
  queue_fiscal_submission_after_commit(ctx, session);
  return reload_order_group_after_write(ctx.crud, std::move(written), ctx.hooks);
}

Result<OrderDetailPayload> adjust_order_action(OrdersContext& ctx, const SignedInSession& session,
                                               const OrderAdjustmentBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto shown, adjust_order(ctx.crud, {session.context, session.worker_id}, body, ctx.hooks));
  queue_fiscal_submission_after_commit(ctx, session);
  // The adjusted order is given up to the reload, which supplies the detail that is returned.
  return reload_order_group_after_write(ctx.crud, std::move(shown), ctx.hooks);
}

Result<OrdersUpdateClientOutput> update_order_client_action(OrdersContext& ctx, const SignedInSession& session,
                                                            const OrderUpdateClientBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto corrected, update_order_client(ctx.crud, session.context, body));
  OrdersUpdateClientOutput out{std::move(corrected.client), {}};
  // One correction can produce several invoices; each is reloaded as its own detail, and the first
  // reload that fails ends the action with its error.
  for (auto& invoice : corrected.rectifying_invoices) {
    VELMORA_ASSIGN_OR_RETURN(auto detail, reload_order_group_after_write(ctx.crud, std::move(invoice), ctx.hooks));
    out.rectifying_invoices.push_back(std::move(detail));
  }
  // A correction that issued no rectifying invoice has nothing to submit, so the queue is left
  // alone.
  if (!out.rectifying_invoices.empty()) queue_fiscal_submission_after_commit(ctx, session);
  return out;
}

Result<ConvertedInvoiceResponse> convert_order_to_invoice_action(OrdersContext& ctx, const SignedInSession& session,
                                                                 const OrderConvertInvoiceBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto invoice, convert_order_to_invoice(ctx.crud, session.context, body, ctx.hooks));
  VELMORA_ASSIGN_OR_RETURN(auto detail, reload_order_group_after_write(ctx.crud, std::move(invoice), ctx.hooks));
  // Printing reads detail, so it has to come before detail is moved into the response below. A
  // printing failure does not undo or fail the conversion; it is reported in the response through
  // the error flag.
  auto slips = print_gift_card_slips_after_conversion(ctx.crud, session.context, ctx.delivery, detail,
                                                      body.target_terminal_id);
  ConvertedInvoiceResponse out;
  // Assigns just the OrderDetailPayload base of the response, which leaves the slip fields to be
  // filled separately.
  static_cast<OrderDetailPayload&>(out) = std::move(detail);
  out.has_gift_card_slips_print_error = slips.failed;
  out.gift_card_slips_print.value = std::move(slips.execution);
  queue_fiscal_submission_after_commit(ctx, session);
  return out;
}

Result<OrderDetailPayload> cancel_order_action(OrdersContext& ctx, const SignedInSession& session,
                                               const OrderCancelBody& body) {
  // Unlike the refund, cancel_order takes the context and worker id as separate arguments; the
  // queueing and reload that follow are the same.
  VELMORA_ASSIGN_OR_RETURN(auto sale, cancel_order(ctx.crud, session.context, session.worker_id, body, ctx.hooks));
  queue_fiscal_submission_after_commit(ctx, session);
  return reload_order_group_after_write(ctx.crud, std::move(sale), ctx.hooks);
}

}  // namespace velmora::orders
