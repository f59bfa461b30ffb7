/*
 * Binds the three report actions to handlers that share one context type. The context starts with
 * the request's crud access and the app's print delivery, and prints left in that delivery become
 * after-commit effects.
 */
#include "app/bindings/reports_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/state/app_state_reads.hpp"
#include "app/bindings/printing_actions.hpp"
#include "reports/report_outputs.hpp"
#include "reports/report_read.hpp"

namespace velmora::app {

void register_reports_actions() {
  namespace r = velmora::reports;
  ActionBinder<r::ReportsContext> bind(
      [](HandlerContext& hc) {
        r::ReportsContext ctx{hc.crud};
        ctx.delivery = print_delivery(hc.app);
        return ctx;
      },
      [](r::ReportsContext& ctx) { return print_effects(ctx.delivery); });
  bind("reports/read", &r::read_report);
  bind("reports/preview", &r::run_report_preview);
  bind("reports/print", &r::run_report_print);
}

}  // namespace velmora::app
