/*
 * Answers which cash register a terminal belonged to at a given moment. load_store_cash_registers
 * reads registers and assignment history into one index, and the lookups then work in memory,
 * relying on the sort order set there.
 */
#include "cash/cash_registers.hpp"

#include <string>

namespace velmora::cash {

Result<CashRegisterIndex> load_store_cash_registers(crud::CrudContext& ctx) {
  boost::json::value location(ctx.scope.location_name);
  CashRegisterIndex index;
  crud::RowQuery registers;
  registers.filter = crud::filter::eq(rows::cash_registers_col::location_name, location);
  registers.sort = {crud::SortKey{rows::cash_registers_col::cash_register_id}};
  VELMORA_ASSIGN_OR_RETURN(index.registers, rows::query_cash_registers_rows(ctx, registers));
  // find_register_entry takes the first register without checking, so an empty list has to be
  // stopped here.
  if (index.registers.empty()) return db_unavailable("a store has a cash register");
  crud::RowQuery assignments;
  assignments.filter = crud::filter::eq(rows::terminal_cash_registers_col::location_name, location);
  assignments.sort = {crud::SortKey{rows::terminal_cash_registers_col::effective_at}};
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_terminal_cash_registers_rows(ctx, assignments));
  for (auto& row : rows) {
    // Copied before the row is moved into the list, since the key must not depend on a moved-from
    // row.
    std::string terminal = row.terminal_id;
    index.assignments[terminal].push_back(std::move(row));
  }
  return index;
}

std::int64_t find_register_entry(const CashRegisterIndex& index, std::string_view terminal_id,
                                 std::string_view moment) {
  if (auto it = index.assignments.find(terminal_id); it != index.assignments.end()) {
    // Walks from the latest assignment back. With register 1 from 09:00 and register 2 from 14:00
    // on one day, 12:00 skips the second and returns 1.
    for (auto row = it->second.rbegin(); row != it->second.rend(); ++row) {
      if (std::string_view(row->effective_at) <= moment) return row->cash_register_id;
    }
  }
  return index.registers.front().cash_register_id;
}

const rows::cash_registers_Row* find_register(const CashRegisterIndex& index, std::int64_t cash_register_id) {
  for (const auto& r : index.registers) {
    // The pointer refers into the index and is valid only while that index lives unchanged.
    if (r.cash_register_id == cash_register_id) return &r;
  }
  return nullptr;
}

Result<void> create_first_cash_register(crud::CrudContext& ctx, std::string_view location_name) {
  rows::cash_registers_Changes changes{};
  changes.location_name = std::string(location_name);
  changes.name = "Caja 1";
  VELMORA_TRY(rows::insert_cash_registers_row(ctx, std::move(changes)));
  return {};
}

}  // namespace velmora::cash
