#include "app/orders_actions.hpp"

#include <variant>

#include "app/action_binder.hpp"
#include "app/order_print_actions.hpp"
#include "base/json_codec.hpp"
#include "cash/cash_shift_gate.hpp"
#include "open_orders/ticket_changes.hpp"
#include "orders/ledger/fiscal_issue.hpp"
#include "orders/reads/fiscal_pending.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "orders/ledger/order_collect.hpp"
#include "orders/reads/order_detail.hpp"
#include "orders/lists/order_list.hpp"
#include "orders/revisions/adjustment.hpp"
#include "orders/revisions/order_preview.hpp"
#include "orders/revisions/refund_order.hpp"
#include "orders/revisions/refund_computation.hpp"

namespace velmora::app {
namespace {

// The scope whose pending fiscal records the send loop takes up after commit.
struct FiscalSubmission {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::int64_t worker_id = 0;
  WorkerRole role = WorkerRole::Worker;
};
VELMORA_JSON_RECORD(FiscalSubmission, (), (tax_id, store_type, location_name, terminal_id, worker_id, role))

AfterCommitEffect fiscal_submission(const SignedInSession& session) {
  const auto& t = session.context;
  // The scope is serialised into the effect, which therefore refers to nothing in the session and
  // can outlive the call.
  return SendFiscalRecords{
      json::encode(FiscalSubmission{t.tax_id, t.store_type, t.location_name, t.terminal_id, session.worker_id, session.role})};
}

// The orders actions' context: the engine context and the effects a call collects.
struct OrdersActionContext {
  crud::CrudContext& crud;
  std::vector<AfterCommitEffect> effects;
};

// Writes nothing itself and ignores its input: the queued effect is the whole action, and it
// covers the store's pending records rather than one order.
Result<void> fiscal_send(OrdersActionContext& ctx, const SignedInSession& session, const orders::OrdersFiscalSendInput&) {
  ctx.effects.push_back(fiscal_submission(session));
  return {};
}

Result<void> fiscal_retry(OrdersActionContext& ctx, const SignedInSession& session, const orders::OrderFiscalRetryBody& body) {
  // Turns down an order that can't be retried before an issuer is prepared for it.
  VELMORA_TRY(orders::check_order_fiscal_retry(ctx.crud, body));
  VELMORA_ASSIGN_OR_RETURN(auto issuer, fiscal::prepare_fiscal_issuer(ctx.crud));
  // An empty issuer is not an error of prepare_fiscal_issuer; it means reporting is off. The check
  // has to stand before the retry, which dereferences the issuer.
  if (!issuer) return new_app_error(errc::CAPABILITY_DISABLED, "fiscal reporting is disabled");
  VELMORA_TRY(orders::retry_order_fiscal_records(ctx.crud, *issuer, body.order_id, system_utc_clock()));
  ctx.effects.push_back(fiscal_submission(session));
  return {};
}

Result<orders::OrdersListPayload> list(OrdersActionContext& ctx, const SignedInSession& session,
                                       const orders::OrdersQuery& query) {
  // The session's location goes into the check together with the query, and the list is read only
  // with the filter that comes out of it.
  VELMORA_ASSIGN_OR_RETURN(auto filter, orders::check_orders_list_query(session.context.location_name, query));
  return orders::query_order_list(ctx.crud, filter);
}

Result<orders::OrdersFiscalPendingOutput> fiscal_pending(OrdersActionContext& ctx, const SignedInSession&,
                                                         const orders::OrdersFiscalPendingInput&) {
  return orders::fiscal_pending_summary(ctx.crud);
}

// Only computes what a refund would come to, so unlike refund it queues no fiscal submission and
// has nothing to reload.
Result<orders::OrderRefundPreviewPayload> refund_preview(OrdersActionContext& ctx, const SignedInSession& session,
                                                        const orders::OrderRefundPreviewBody& body) {
  return orders::preview_refund(ctx.crud, session.context, body);
}

Result<orders::OrderPreviewPayload> adjustment_preview(OrdersActionContext& ctx, const SignedInSession& session,
                                                       const orders::OrderPreviewBody& body) {
  return orders::preview_order(ctx.crud, session.context, body);
}

Result<orders::OrderDetailPayload> detail(OrdersActionContext& ctx, const SignedInSession&,
                                          const orders::OrdersDetailInput& input) {
  return orders::read_order_detail(ctx.crud, input, order_hooks());
}

// Takes the worker from the session, not from the body. No fiscal submission is queued here, in
// contrast to refund and adjustment.
Result<orders::OrderCollectPayload> collect(OrdersActionContext& ctx, const SignedInSession& session,
                                            const orders::OrderCollectBody& body) {
  return orders::collect_order_amount_due(ctx.crud, session.worker_id, body, order_hooks());
}

Result<orders::OrderDetailPayload> refund(OrdersActionContext& ctx, const SignedInSession& session,
                                          const orders::OrderRefundBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto written,
                           orders::refund_order(ctx.crud, {session.context, session.worker_id}, body, order_hooks()));
  // Queued once the refund is written. The reload comes last, because its result is the reply and
  // has to show the order group as the write left it.
  ctx.effects.push_back(fiscal_submission(session));
  return orders::reload_order_group_after_write(ctx.crud, std::move(written), order_hooks());
}

Result<orders::OrderDetailPayload> adjustment(OrdersActionContext& ctx, const SignedInSession& session,
                                              const orders::OrderAdjustmentBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto shown,
                           orders::adjust_order(ctx.crud, {session.context, session.worker_id}, body, order_hooks()));
  // Same order as in refund: write, queue the submission, then reload the group for the reply.
  ctx.effects.push_back(fiscal_submission(session));
  return orders::reload_order_group_after_write(ctx.crud, std::move(shown), order_hooks());
}

}  // namespace

// Gives other action files the effect while its record type stays private here.
AfterCommitEffect fiscal_submission_effect(const SignedInSession& session) { return fiscal_submission(session); }

const orders::OrderHooks& order_hooks() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference. The language makes this first initialisation thread-safe.
  static const orders::OrderHooks hooks = [] {
    // Starts from the ticket feature's hooks and then sets the gate, so the cash shift gate below
    // replaces whatever the ticket hooks had in that place.
    orders::OrderHooks out = open_orders::ticket_hooks();
    out.cash_shift_gate = [](crud::CrudContext& crud, const UtcClock& clock) { return cash::cash_shift_gate(crud, clock); };
    return out;
  }();
  return hooks;
}

void register_orders_actions() {
  // Each call gets a fresh context with an empty effect list, which is moved out when the binder
  // collects it.
  ActionBinder<OrdersActionContext> bind([](HandlerContext& hc) { return OrdersActionContext{hc.crud, {}}; },
                                         [](OrdersActionContext& ctx) { return std::move(ctx.effects); });
  bind("orders/list", &list);
  bind("orders/fiscal_pending", &fiscal_pending);
  bind("orders/fiscal_send", &fiscal_send);
  bind("orders/fiscal_retry", &fiscal_retry);
  bind("orders/refund_preview", &refund_preview);
  // The public name is shorter than the handler's: this previews an adjustment, while refunds have
  // their own preview.
  bind("orders/preview", &adjustment_preview);
  bind("orders/refund", &refund);
  bind("orders/adjustment", &adjustment);
  bind("orders/detail", &detail);
  bind("orders/collect", &collect);
  // The print actions are registered along with these. The client actions are not, so
  // register_order_client_actions needs a call of its own.
  register_order_print_actions();
}

}  // namespace velmora::app
