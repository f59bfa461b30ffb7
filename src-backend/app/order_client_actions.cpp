/*
 * Handles the three actions that change an order after the sale: correcting its client, converting
 * it to an invoice and cancelling it. Each handler writes through the orders engine, reloads the
 * result for its reply and collects what has to happen after commit in OrderClientContext. The
 * binder builds that context per call and gathers the collected effects from it, print effects
 * last.
 */
#include "app/orders_actions.hpp"

#include <utility>
#include <vector>

#include "app/action_binder.hpp"
#include "app/app_state.hpp"
#include "app/printing_actions.hpp"
#include "orders/ledger/invoice_conversion.hpp"
#include "orders/revisions/client_correction.hpp"
#include "orders/revisions/order_cancellation.hpp"

namespace velmora::app {
namespace {

// The context of orders/update_client, orders/convert_invoice and orders/cancel.
struct OrderClientContext {
  crud::CrudContext& crud;
  // Collects the print work of a call; print_effects turns it into after-commit effects at the
  // end.
  printing::PrintDelivery delivery;
  std::vector<AfterCommitEffect> effects;
};

Result<orders::OrdersUpdateClientOutput> update_client(OrderClientContext& ctx, const SignedInSession& session,
                                                       const orders::OrderUpdateClientBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto corrected, orders::update_order_client(ctx.crud, session.context, body));
  orders::OrdersUpdateClientOutput out{std::move(corrected.client), {}};
  // One correction can yield several rectifying invoices. They are reloaded one by one in the
  // order they were written, and the first failed reload fails the action.
  for (auto& invoice : corrected.rectifying_invoices) {
    VELMORA_ASSIGN_OR_RETURN(auto detail, orders::reload_order_group_after_write(ctx.crud, std::move(invoice),
                                                                                 order_hooks()));
    out.rectifying_invoices.push_back(std::move(detail));
  }
  // Only new invoices need sending: a correction that yields none queues nothing, and one that
  // yields three still queues a single submission for the whole store.
  if (!out.rectifying_invoices.empty()) ctx.effects.push_back(fiscal_submission_effect(session));
  return out;
}

Result<orders::ConvertedInvoiceResponse> convert_invoice(OrderClientContext& ctx, const SignedInSession& session,
                                                         const orders::OrderConvertInvoiceBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto invoice, orders::convert_order_to_invoice(ctx.crud, session.context, body,
                                                                          order_hooks()));
  VELMORA_ASSIGN_OR_RETURN(auto detail, orders::reload_order_group_after_write(ctx.crud, std::move(invoice),
                                                                               order_hooks()));
  // The slips are made from the reloaded detail, so this has to come before detail is moved into
  // the reply. A failed print does not fail the conversion; it is reported in the reply's flag.
  auto slips = orders::print_gift_card_slips_after_conversion(ctx.crud, session.context, ctx.delivery, detail,
                                                              body.target_terminal_id);
  orders::ConvertedInvoiceResponse out;
  // Fills just the base part of the reply with the order detail; the two slip fields are the
  // derived type's own and are set next.
  static_cast<orders::OrderDetailPayload&>(out) = std::move(detail);
  out.has_gift_card_slips_print_error = slips.failed;
  out.gift_card_slips_print.value = std::move(slips.execution);
  ctx.effects.push_back(fiscal_submission_effect(session));
  return out;
}

Result<orders::OrderDetailPayload> cancel(OrderClientContext& ctx, const SignedInSession& session,
                                          const orders::OrderCancelBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto sale,
                           orders::cancel_order(ctx.crud, session.context, session.worker_id, body, order_hooks()));
  VELMORA_ASSIGN_OR_RETURN(auto detail,
                           orders::reload_order_group_after_write(ctx.crud, std::move(sale), order_hooks()));
  // Queued only after both the cancellation and the reload succeeded, as either failure returns
  // earlier.
  ctx.effects.push_back(fiscal_submission_effect(session));
  return detail;
}

}  // namespace

void register_order_client_actions() {
  ActionBinder<OrderClientContext> bind(
      [](HandlerContext& hc) { return OrderClientContext{hc.crud, print_delivery(hc.app), {}}; },
      [](OrderClientContext& ctx) {
        // Moved out first and then extended, so the fiscal submission stands ahead of the print
        // effects.
        auto effects = std::move(ctx.effects);
        for (auto& e : print_effects(ctx.delivery)) effects.push_back(std::move(e));
        return effects;
      });
  bind("orders/update_client", &update_client);
  bind("orders/convert_invoice", &convert_invoice);
  bind("orders/cancel", &cancel);
}

}  // namespace velmora::app
