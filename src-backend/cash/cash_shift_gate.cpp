#include "cash/cash_shift_gate.hpp"

#include <algorithm>

#include "preferences/capabilities.hpp"

namespace velmora::cash {

Result<void> cash_shift_gate(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto enabled, preferences::read_enabled_capabilities(ctx));
  if (std::find(enabled.begin(), enabled.end(), "cash_management") == enabled.end()) return {};
  return new_app_error(errc::CASH_SESSION_NOT_OPEN, "the cash shift is not open");
}

}  // namespace velmora::cash
