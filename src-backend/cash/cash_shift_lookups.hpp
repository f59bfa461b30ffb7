#pragma once

// Shared lookups of the cash actions: money inputs, the shifts of the
// calling terminal's store, worker names, and the shift a sum counts in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cash/cash_registers.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/cash_sessions.hpp"

namespace velmora::cash {

// INVALID_INPUT "{field}: {parser message}" for malformed text or beyond the
// cash limit (base/money, MoneyKind::CashAmount),
// "{field} must be zero or more" / "{field} must be more than zero".
Result<std::int64_t> parse_cash_amount(std::string_view text, std::string_view field, bool zero_allowed);

struct TerminalRegisterShift {
  std::int64_t cash_register_id = 0;
  std::optional<rows::cash_sessions_Row> open_shift;
};

// The calling terminal's register at `now` and that register's open shift.
Result<TerminalRegisterShift> find_terminal_register_shift(crud::CrudContext& ctx, const CashRegisterIndex& index,
                                                           std::string_view now);

// NOT_FOUND "cash session does not exist" outside the calling store.
Result<rows::cash_sessions_Row> get_store_cash_session(crud::CrudContext& ctx, std::int64_t cash_session_id);

// The register's latest opened shift (ties: the higher id), or none.
Result<std::optional<rows::cash_sessions_Row>> find_register_last_shift(crud::CrudContext& ctx,
                                                                        std::int64_t cash_register_id);

// The store's open shifts, opened_at then id ascending.
Result<std::vector<rows::cash_sessions_Row>> list_store_open_shifts(crud::CrudContext& ctx);

struct ClosedShiftsPage {
  std::vector<rows::cash_sessions_Row> rows;
  std::int64_t total = 0;
};

// A page of the store's closed shifts, latest opened first, and their count.
Result<ClosedShiftsPage> page_store_closed_shifts(crud::CrudContext& ctx, std::uint64_t offset, std::uint32_t limit);

using WorkerNames = std::map<std::int64_t, std::string>;

// Names of the given workers that still exist; no read for no id.
Result<WorkerNames> load_worker_names(crud::CrudContext& ctx, std::vector<std::int64_t> worker_ids);
std::optional<std::string> worker_name(const WorkerNames& names, std::optional<std::int64_t> worker_id);

// Whether a sum taken by the terminal at the moment counts in the target
// shift: the first listed shift of the terminal's register then with
// opened_at <= moment and (open or moment <= closed_at).
bool payment_counts_in_shift(const std::vector<rows::cash_sessions_Row>& shifts, const CashRegisterIndex& index,
                             std::int64_t target_cash_session_id, std::string_view terminal_id,
                             std::string_view moment);

}  // namespace velmora::cash
