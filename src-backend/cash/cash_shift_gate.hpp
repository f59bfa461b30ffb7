#pragma once

// The cash-shift gate of money-moving actions.
// Stand-in until cash sessions land: passes while `cash_management` is off,
// else refuses, since no shift can be open yet.

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::cash {

// CASH_SESSION_NOT_OPEN "the cash shift is not open" with `cash_management` on.
Result<void> cash_shift_gate(crud::CrudContext& ctx);

}  // namespace velmora::cash
