/*
 * Binds the printer and cash drawer actions to their handlers in two groups: the first needs no
 * print delivery, while the second gives each handler a context whose pending prints are turned
 * into after-commit effects.
 */
#include "app/bindings/printing_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "base/json_codec.hpp"
#include "printing/cash_drawer.hpp"
#include "printing/printer_save.hpp"
#include "printing/printer_test_print.hpp"
#include "printing/printers.hpp"
#include "printing/printing_unique_violations.hpp"

namespace velmora::app {

namespace p = velmora::printing;

std::vector<AfterCommitEffect> print_effects(p::PrintDelivery& delivery) {
  std::vector<AfterCommitEffect> effects;
  // The terminal id is moved out and the command is encoded to text here, so each entry is spent
  // afterwards, hence the clear below.
  for (auto& print : delivery.pending) effects.emplace_back(QueuePrintTask{std::move(print.terminal_id), json::encode(print.command)});
  delivery.pending.clear();
  return effects;
}

void register_printing_actions() {
  ActionBinder<> tables;
  tables("printers/list", &p::list_printers);
  tables("printers/save", &p::save_printer);
  tables("printers/delete", &p::delete_printer);

  ActionBinder<p::PrintingContext> prints(
      [](HandlerContext& hc) { return p::PrintingContext{hc.crud, print_delivery(hc.app)}; },
      [](p::PrintingContext& ctx) { return print_effects(ctx.delivery); });
  prints("printers/test", &p::test_printer);
  prints("cash_drawer/open", &p::open_cash_drawer);
  db::register_unique_violations(p::kPrintingUniqueViolations);
}

}  // namespace velmora::app
