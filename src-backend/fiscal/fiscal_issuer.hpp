#pragma once

// The fiscal issuer a new document is recorded with: none while the
// fiscal provider is "none".

#include "base/error.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

struct FiscalIssuer {
  FiscalMode mode;
};

// None with the provider "none"; with a provider on, RUNTIME_STATE_INVALID
// "fiscal issuer is not available" until documents can be recorded.
Result<std::optional<FiscalIssuer>> prepare_fiscal_issuer(crud::CrudContext& ctx);

}  // namespace velmora::fiscal
