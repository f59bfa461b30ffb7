#include "app/bindings/orders_actions.hpp"

#include <variant>

#include "app/pipeline/action_binder.hpp"
#include "app/bindings/order_print_actions.hpp"
#include "app/bindings/printing_actions.hpp"
#include "base/json_codec.hpp"
#include "cash/cash_shift_gate.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "open_orders/ticket_changes.hpp"
#include "orders/ledger/fiscal_issue.hpp"
#include "orders/ledger/order_collect.hpp"
#include "orders/lists/order_list.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/reads/fiscal_pending.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "orders/reads/order_detail.hpp"
#include "orders/revisions/order_preview.hpp"
#include "orders/revisions/refund_computation.hpp"
#include "orders/revisions/revision_actions.hpp"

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
  bool no_method = false;
};
// The listed names become the keys of the job object, so renaming a field also changes what the
// sender receives.
VELMORA_JSON_RECORD(FiscalSubmission, (), (tax_id, store_type, location_name, terminal_id, worker_id, role, no_method))

AfterCommitEffect fiscal_submission(crud::CrudContext& crud, const SignedInSession& session) {
  // The write has read the mode already, so this is its kept answer. A mode
  // that does not read leaves the pass to report it.
  auto mode = fiscal::read_fiscal_mode(crud);
  // Needs both a successful read and an empty mode: a stored provider of "none" gives true, while
  // a failed read gives false and the pass still runs.
  const bool no_method = mode && !*mode;
  const auto& t = session.context;
  return SendFiscalRecords{json::encode(
      FiscalSubmission{t.tax_id, t.store_type, t.location_name, t.terminal_id, session.worker_id, session.role, no_method})};
}

}  // namespace

AfterCommitEffect fiscal_submission_effect(crud::CrudContext& crud, const SignedInSession& session) {
  return fiscal_submission(crud, session);
}

orders::OrdersContext orders_context(HandlerContext& hc) {
  // Starts with no fiscal submission; orders_effects adds one just when a handler has set it.
  return orders::OrdersContext{hc.crud, order_hooks(), print_delivery(hc.app), std::nullopt};
}

// Prints queued for other terminals come before the fiscal submission.
std::vector<AfterCommitEffect> orders_effects(orders::OrdersContext& ctx) {
  std::vector<AfterCommitEffect> out = print_effects(ctx.delivery);
  if (ctx.fiscal_submission) out.push_back(fiscal_submission(ctx.crud, *ctx.fiscal_submission));
  return out;
}

const orders::OrderHooks& order_hooks() {
  // Built once, on the first call, so the returned reference stays valid for later callers. The
  // gate is assigned after the ticket hooks are copied, since the copy fills the whole struct.
  static const orders::OrderHooks hooks = [] {
    orders::OrderHooks out = open_orders::ticket_hooks();
    out.cash_shift_gate = [](crud::CrudContext& crud, const UtcClock& clock) { return cash::cash_shift_gate(crud, clock); };
    return out;
  }();
  return hooks;
}

void register_orders_actions() {
  namespace o = orders;
  ActionBinder<o::OrdersContext> bind(&orders_context, &orders_effects);
  bind("orders/list", &o::list_orders);
  bind("orders/fiscal_pending", &o::fiscal_pending_summary);
  bind("orders/fiscal_send", &o::send_fiscal_records_action);
  bind("orders/fiscal_retry", &o::retry_order_fiscal_action);
  bind("orders/refund_preview", &o::preview_refund);
  bind("orders/preview", &o::preview_order);
  bind("orders/refund", &o::refund_order_action);
  bind("orders/adjustment", &o::adjust_order_action);
  bind("orders/detail", &o::read_order_detail_action);
  bind("orders/collect", &o::collect_order_action);
  // The order print actions come with this call, while the client actions have their own
  // registration function.
  register_order_print_actions();
}

}  // namespace velmora::app
