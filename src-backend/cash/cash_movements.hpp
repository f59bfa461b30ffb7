#pragma once

// Cash put into or taken out of the open shift outside a sale, and the
// reasons recently given for each kind.

#include "base/error.hpp"
#include "cash/cash_context.hpp"
#include "cash/cash_records.hpp"
#include "shop/caller.hpp"

namespace velmora::cash {

// cash_movements/record: only into the open shift of the terminal's
// register, and only when it is the shift the cashier saw.
Result<CashMovementsRecordOutput> record_cash_movement(CashContext& ctx, const SignedInSession& session,
                                                       const CashMovementsRecordInput& input);

// cash_movements/reasons: up to 10 distinct reasons per kind, newest first,
// from the store's 200 newest movements.
Result<CashMovementsReasonsOutput> list_cash_movement_reasons(CashContext& ctx, const SignedInSession& session,
                                                              const CashMovementsReasonsInput& input);

}  // namespace velmora::cash
