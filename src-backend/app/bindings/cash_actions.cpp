/*
 * Ties the cash action ids to the functions of the cash module. One binder serves them all, so
 * reads, writes and prints run with the same kind of context.
 */
#include "app/bindings/cash_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/bindings/printing_actions.hpp"
#include "cash/cash_movements.hpp"
#include "cash/cash_register_actions.hpp"
#include "cash/cash_sessions.hpp"
#include "cash/cash_shift_sheets.hpp"

namespace velmora::app {

void register_cash_actions() {
  namespace c = velmora::cash;
  // The first function builds the context from the handler's own: table access, clock and print
  // delivery. The second takes the effects out of that same delivery, so a print handler has to
  // leave its work there.
  ActionBinder<c::CashContext> bind(
      [](HandlerContext& hc) { return c::CashContext{hc.crud, system_utc_clock(), print_delivery(hc.app)}; },
      [](c::CashContext& ctx) { return print_effects(ctx.delivery); });
  bind("cash_sessions/open", &c::open_cash_session);
  bind("cash_sessions/close", &c::close_cash_session);
  bind("cash_sessions/current", &c::read_current_cash_session);
  bind("cash_sessions/list", &c::list_cash_sessions);
  bind("cash_sessions/detail", &c::read_cash_session_detail);
  bind("cash_sessions/print", &c::print_cash_session_slip);
  bind("cash_shift_sheets/print", &c::print_cash_shift_sheet);
  bind("cash_movements/record", &c::record_cash_movement);
  bind("cash_movements/reasons", &c::list_cash_movement_reasons);
  bind("cash_registers/list", &c::list_cash_registers);
  bind("cash_registers/create", &c::create_cash_register);
  bind("cash_registers/assign", &c::assign_cash_register);
}

}  // namespace velmora::app
