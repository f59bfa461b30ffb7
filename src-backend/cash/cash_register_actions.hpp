#pragma once

// The register actions: list the store's registers with the register each
// terminal belongs to now, create a register, move a terminal.

#include "base/error.hpp"
#include "cash/cash_context.hpp"
#include "cash/cash_records.hpp"
#include "shop/caller.hpp"

namespace velmora::cash {

Result<CashRegistersListOutput> list_cash_registers(CashContext& ctx, const SignedInSession& session,
                                                    const CashRegistersListInput& input);

// INVALID_INPUT "name is required" for a blank name.
Result<CashRegistersCreateOutput> create_cash_register(CashContext& ctx, const SignedInSession& session,
                                                       const CashRegistersCreateInput& input);

// NOT_FOUND for a terminal or register outside the store; CONFLICT when
// the terminal already changed register this second.
Result<CashRegistersAssignOutput> assign_cash_register(CashContext& ctx, const SignedInSession& session,
                                                       const CashRegistersAssignInput& input);

}  // namespace velmora::cash
