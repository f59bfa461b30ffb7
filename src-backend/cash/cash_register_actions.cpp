/*
 * Serves the register screen by combining a store's registers, its terminals and the history of
 * which terminal belonged where. Listing and assigning both load the register index and ask
 * find_register_entry for the current register, so they agree on where a terminal stands. Moving a
 * terminal inserts a row stamped with the current time and leaves earlier rows alone, so a lookup
 * for a past moment still finds the old register. Each action checks the cash capability first.
 */
#include "cash/cash_register_actions.hpp"

#include "base/text.hpp"
#include "cash/cash_registers.hpp"
#include "cash/cash_sessions.hpp"
#include "preferences/capabilities.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::cash {

Result<CashRegistersListOutput> list_cash_registers(CashContext& ctx, const SignedInSession&,
                                                    const CashRegistersListInput&) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx.crud));
  // Taken once, so all terminals in the reply are resolved for the same moment.
  const std::string now = cash_now_timestamp(ctx.clock);
  crud::RowQuery query;
  query.filter = crud::filter::eq(rows::terminals_col::location_name, boost::json::value(ctx.crud.scope.location_name));
  query.sort = {crud::SortKey{rows::terminals_col::terminal_id}};
  VELMORA_ASSIGN_OR_RETURN(auto terminals, rows::query_terminals_rows(ctx.crud, query));
  CashRegistersListOutput out;
  for (const auto& r : index.registers) out.registers.push_back({r.cash_register_id, r.name});
  for (const auto& t : terminals)
    out.terminals.push_back({t.terminal_id, find_register_entry(index, t.terminal_id, now)});
  return out;
}

Result<CashRegistersCreateOutput> create_cash_register(CashContext& ctx, const SignedInSession& session,
                                                       const CashRegistersCreateInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  auto name = trim_white_space(input.name);
  // Runs after trimming, so a name of spaces is refused and "  Bar " is stored as "Bar".
  if (name.empty()) return new_app_error(errc::INVALID_INPUT, "name is required");
  VELMORA_TRY(check_name_text(name, "name", kNameMaxLength));
  rows::cash_registers_Changes changes{};
  changes.location_name = session.context.location_name;
  changes.name = std::string(name);
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_cash_registers_row(ctx.crud, std::move(changes)));
  return CashRegistersCreateOutput{row.cash_register_id};
}

Result<CashRegistersAssignOutput> assign_cash_register(CashContext& ctx, const SignedInSession& session,
                                                       const CashRegistersAssignInput& input) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, kCashCapability));
  VELMORA_ASSIGN_OR_RETURN(auto terminal,
                           rows::get_terminals_row(ctx.crud, rows::terminals_Key{session.context.location_name,
                                                                                 input.terminal_id}));
  if (!terminal) return new_app_error(errc::NOT_FOUND, "terminal is not one of this store");
  const std::string now = cash_now_timestamp(ctx.clock);
  VELMORA_ASSIGN_OR_RETURN(auto index, load_store_cash_registers(ctx.crud));
  // The index holds only this store's registers, so another store's register id is refused as
  // well.
  if (!find_register(index, input.cash_register_id))
    return new_app_error(errc::NOT_FOUND, "cash register does not exist");
  // Repeating a move succeeds without adding a row. This also covers a terminal without
  // assignments that is put on the first register, its default. Standing before the conflict
  // check, it lets a repeat within the same second succeed.
  if (find_register_entry(index, input.terminal_id, now) == input.cash_register_id) return CashRegistersAssignOutput{};
  // `back()` is the latest assignment because the lists are in ascending time, and it exists
  // because a list is created only when a row is added to it. Two rows with equal effective_at
  // would leave their order undecided.
  if (auto it = index.assignments.find(input.terminal_id);
      it != index.assignments.end() && it->second.back().effective_at == now)
    return new_app_error(errc::CONFLICT, "the terminal changed cash register this second; try again");
  rows::terminal_cash_registers_Changes changes{};
  changes.location_name = session.context.location_name;
  changes.terminal_id = input.terminal_id;
  changes.effective_at = now;
  changes.cash_register_id = input.cash_register_id;
  VELMORA_TRY(rows::insert_terminal_cash_registers_row(ctx.crud, std::move(changes)));
  return CashRegistersAssignOutput{};
}

}  // namespace velmora::cash
