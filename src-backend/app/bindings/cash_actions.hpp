#pragma once

// Registers the handlers of the cash_sessions/*, cash_movements/* and
// cash_registers/* actions.

namespace velmora::app {

void register_cash_actions();

}  // namespace velmora::app
