#pragma once

// Cash registers of a store and the register each terminal belonged to at
// a moment.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/cash_registers.hpp"
#include "tables/rows/terminal_cash_registers.hpp"

namespace velmora::cash {

// A store's registers in ascending id (never empty: the first is the
// store's default) and each terminal's assignments in ascending effective_at.
struct CashRegisterIndex {
  std::vector<rows::cash_registers_Row> registers;
  std::map<std::string, std::vector<rows::terminal_cash_registers_Row>, std::less<>> assignments;
};

// DB_RUNTIME_UNAVAILABLE "a store has a cash register" for a store without one.
Result<CashRegisterIndex> load_store_cash_registers(crud::CrudContext& ctx);

// The register of the terminal's latest assignment not later than the
// moment (text order), else the store's first register.
std::int64_t find_register_entry(const CashRegisterIndex& index, std::string_view terminal_id,
                                 std::string_view moment);

// The register with that id, or none.
const rows::cash_registers_Row* find_register(const CashRegisterIndex& index, std::int64_t cash_register_id);

// The register every new location starts with ("Caja 1").
Result<void> create_first_cash_register(crud::CrudContext& ctx, std::string_view location_name);

}  // namespace velmora::cash
