/*
 * Records cash that enters or leaves the drawer by hand and suggests reasons from earlier entries.
 * Recording validates the request first, then looks up the terminal's register and open shift, and
 * inserts a row only if that shift is the one the request names. Listing reads the rows that
 * recording writes, so a trimmed reason saved once comes back as a suggestion. Both paths check
 * the cash capability before doing anything else.
 */
#include "cash/cash_movements.hpp"

#include <algorithm>

#include "base/money.hpp"
#include "base/text.hpp"
#include "cash/cash_registers.hpp"
#include "cash/cash_sessions.hpp"
#include "cash/cash_shift_lookups.hpp"
#include "preferences/capabilities.hpp"
#include "tables/rows/cash_movements.hpp"

namespace velmora::cash {
namespace {

// Counts movements of both kinds together, including those without a reason, so a run of movements
// lacking one can leave the lists short or empty.
constexpr std::uint32_t kReasonWindow = 200;
constexpr std::size_t kReasonsPerKind = 10;

}  // namespace

Result<CashMovementsRecordOutput> record_cash_movement(CashContext& ctx, const SignedInSession& session,
                                                       const CashMovementsRecordInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  const bool pay_in = std::holds_alternative<CashPayIn>(input.value);
  // The casts give both branches one common type, so the reference binds to the input itself and
  // not to a copy.
  const CashMovementFields& fields =
      pay_in ? static_cast<const CashMovementFields&>(std::get<CashPayIn>(input.value))
             : static_cast<const CashMovementFields&>(std::get<CashPayOut>(input.value));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t amount, parse_cash_amount(fields.amount, "amount", false));
  std::optional<std::string> reason;
  if (fields.reason) {
    auto trimmed = trim_white_space(*fields.reason);
    // White space alone leaves the optional empty, which skips the length check and stores no
    // reason.
    if (!trimmed.empty()) reason = std::string(trimmed);
    if (reason) VELMORA_TRY(check_name_text(*reason, "reason", kNameMaxLength));
  }
  const std::string now = cash_now_timestamp(ctx.clock);
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx.crud));
  VELMORA_ASSIGN_OR_RETURN(auto found, find_terminal_register_shift(ctx.crud, index, now));
  if (!found.open_shift) return new_app_error(errc::CASH_SESSION_NOT_OPEN, "the cash shift is not open");
  // If the request names shift 7 and shift 8 is open by now, it ends in CONFLICT and nothing is
  // inserted.
  if (found.open_shift->cash_session_id != fields.cash_session_id)
    return new_app_error(errc::CONFLICT, "the open shift changed");
  rows::cash_movements_Changes changes{};
  changes.location_name = session.context.location_name;
  changes.cash_session_id = fields.cash_session_id;
  changes.movement_type = pay_in ? "pay_in" : "pay_out";
  changes.amount = Cents{amount};
  changes.reason = crud::Tristate<std::string>{std::in_place, std::move(reason)};
  changes.worker_id = session.worker_id;
  changes.terminal_id = std::optional<std::string>{session.context.terminal_id};
  changes.created_at = now;
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_cash_movements_row(ctx.crud, std::move(changes)));
  return CashMovementsRecordOutput{row.cash_movement_id};
}

Result<CashMovementsReasonsOutput> list_cash_movement_reasons(CashContext& ctx, const SignedInSession&,
                                                              const CashMovementsReasonsInput&) {
  namespace col = rows::cash_movements_col;
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  auto desc = [](std::size_t column) {
    crud::SortKey key{column};
    key.direction = crud::Direction::Desc;
    return key;
  };
  crud::RowQuery query;
  query.filter = crud::filter::eq(col::location_name, boost::json::value(ctx.crud.scope.location_name));
  // The movement id settles the order of rows with equal shift and timestamp.
  query.sort = {desc(col::cash_session_id), desc(col::created_at), desc(col::cash_movement_id)};
  query.limit = kReasonWindow;
  VELMORA_ASSIGN_OR_RETURN(auto movements, rows::query_cash_movements_rows(ctx.crud, query));
  CashMovementsReasonsOutput out;
  for (const auto& m : movements) {
    if (!m.reason) continue;
    auto& list = m.movement_type == "pay_in" ? out.pay_in : out.pay_out;
    // Rows arrive newest first, so a repeated reason keeps its latest place: Taxi, Bread, Taxi
    // gives Taxi, Bread. A full list skips the row without ending the loop, since the other kind
    // may still have room.
    if (list.size() >= kReasonsPerKind || std::find(list.begin(), list.end(), *m.reason) != list.end()) continue;
    list.push_back(*m.reason);
  }
  return out;
}

}  // namespace velmora::cash
