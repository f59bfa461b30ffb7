#pragma once

// The cash-shift gate of money-moving actions: with `cash_management` on,
// money moves only while the calling terminal's register has an open shift.

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "tables/crud_context.hpp"

namespace velmora::cash {

// CASH_SESSION_NOT_OPEN "the cash shift is not open" with `cash_management`
// on and no open shift of the terminal's register now.
Result<void> cash_shift_gate(crud::CrudContext& ctx);
Result<void> cash_shift_gate(crud::CrudContext& ctx, const UtcClock& clock);

}  // namespace velmora::cash
