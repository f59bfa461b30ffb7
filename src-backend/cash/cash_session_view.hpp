#pragma once

// How a shift is shown: the view of a closed shift with its frozen totals
// and movements, and a shift's row in the shift list.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "cash/cash_records.hpp"
#include "cash/cash_registers.hpp"
#include "cash/cash_shift_lookups.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/cash_sessions.hpp"

namespace velmora::cash {

// CONFLICT "the cash shift is still open" for an open shift.
Result<CashSessionView> build_cash_session_view(crud::CrudContext& ctx, const rows::cash_sessions_Row& row);

Result<CashSessionsListItem> cash_sessions_list_item_from_row(const rows::cash_sessions_Row& row,
                                                              const CashRegisterIndex& index,
                                                              const WorkerNames& names);

// counted - expected as money text; none while either is absent.
std::optional<Cents> frozen_difference(const rows::cash_sessions_Row& row);

// DB_RUNTIME_UNAVAILABLE "cash movement type is invalid" for another text.
Result<CashMovementType> parse_cash_movement_type(std::string_view text);

}  // namespace velmora::cash
