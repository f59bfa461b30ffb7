#include "cash/cash_registers.hpp"

#include <string>

#include "tables/rows/cash_registers.hpp"

namespace velmora::cash {

Result<void> create_default_cash_register(crud::CrudContext& ctx, std::string_view location_name) {
  rows::cash_registers_Changes changes{};
  changes.location_name = std::string(location_name);
  changes.name = "Caja 1";
  VELMORA_TRY(rows::insert_cash_registers_row(ctx, std::move(changes)));
  return {};
}

}  // namespace velmora::cash
