#include "fiscal/fiscal_issuer.hpp"

#include "base/error_catalogue.hpp"

namespace velmora::fiscal {

Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto mode, read_fiscal_mode(ctx));
  if (!mode) return std::optional<FiscalIssuer>{};
  return new_app_error(errc::RUNTIME_STATE_INVALID, "fiscal issuer is not available");
}

}  // namespace velmora::fiscal
