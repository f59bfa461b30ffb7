/*
 * Each call reads the state afresh: the enabled capabilities, then the terminal's register at the
 * clock's present moment, then that register's open shift.
 */
#include "cash/cash_shift_gate.hpp"

#include <algorithm>

#include "cash/cash_context.hpp"
#include "cash/cash_registers.hpp"
#include "cash/cash_sessions.hpp"
#include "cash/cash_shift_lookups.hpp"
#include "preferences/capabilities.hpp"

namespace velmora::cash {

// Runs on the system clock; the other overload takes the clock, so tests can set the moment.
Result<void> cash_shift_gate(crud::CrudContext& ctx) { return cash_shift_gate(ctx, system_utc_clock()); }

Result<void> cash_shift_gate(crud::CrudContext& ctx, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto enabled, preferences::read_enabled_capabilities(ctx));
  // With the capability off, money moves without any register lookup.
  if (std::find(enabled.begin(), enabled.end(), kCashCapability) == enabled.end()) return {};
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx));
  VELMORA_ASSIGN_OR_RETURN(auto found, find_terminal_register_shift(ctx, index, cash_now_timestamp(clock)));
  if (found.open_shift) return {};
  return new_app_error(errc::CASH_SESSION_NOT_OPEN, "the cash shift is not open");
}

}  // namespace velmora::cash
