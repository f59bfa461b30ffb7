#include "app/bindings/open_orders_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/bindings/orders_actions.hpp"
#include "app/bindings/printing_actions.hpp"
#include "open_orders/settlement_preview.hpp"
#include "open_orders/ticket_changes.hpp"
#include "open_orders/ticket_list.hpp"
#include "open_orders/ticket_print.hpp"
#include "open_orders/ticket_reads.hpp"
#include "open_orders/ticket_settlement.hpp"
#include "open_orders/ticket_writes.hpp"

namespace velmora::app {
namespace {

// The submission starts as nullopt, so a read or a plain update yields an empty list; one effect
// is queued when a handler has filled it in.
std::vector<AfterCommitEffect> open_orders_effects(open_orders::OpenOrdersContext& ctx) {
  std::vector<AfterCommitEffect> out;
  if (ctx.fiscal_submission) out.push_back(fiscal_submission_effect(ctx.crud, *ctx.fiscal_submission));
  return out;
}

}  // namespace

void register_open_orders_actions() {
  namespace oo = open_orders;
  // The context borrows the request's crud and takes a UTC clock and the order hooks, which the
  // settling handlers share with order creation.
  ActionBinder<oo::OpenOrdersContext> bind(
      [](HandlerContext& hc) { return oo::OpenOrdersContext{hc.crud, system_utc_clock(), std::nullopt, order_hooks()}; },
      &open_orders_effects);
  bind("open_orders/create", &oo::create_open_order);
  bind("open_orders/update", &oo::update_open_order);
  bind("open_orders/preview", &oo::preview_open_order);
  bind("open_orders/set_status", &oo::set_ticket_status);
  bind("open_orders/set_delivery_address", &oo::set_delivery_address);
  bind("open_orders/delete", &oo::cancel_ticket);
  bind("open_orders/read", &oo::read_ticket_by_number);
  bind("open_orders/pickup", &oo::find_pickup_tickets);
  bind("open_orders/list", &oo::list_tickets);
  bind("open_orders/delivery_date_counts", &oo::count_delivery_dates);
  bind("open_orders/settle", &oo::settle_open_orders);
  bind("open_orders/settle_preview", &oo::preview_open_orders_settle);

  // Printing has its own binder because its effects come from the print delivery, not from a
  // fiscal submission.
  ActionBinder<oo::TicketPrintContext> print_bind(
      [](HandlerContext& hc) { return oo::TicketPrintContext{oo::OpenOrdersContext{hc.crud}, print_delivery(hc.app)}; },
      [](oo::TicketPrintContext& ctx) { return print_effects(ctx.delivery); });
  print_bind("open_orders/print", &oo::print_ticket);
}

}  // namespace velmora::app
