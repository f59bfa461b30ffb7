#pragma once

// The fiscal record of a document just written: its snapshot, what it
// rectifies or replaces and the group root's time, recorded with the issuer.

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// Nothing without an issuer; otherwise the document's issue record, inserted
// in the caller's transaction.
Result<void> record_document_fiscal_issue(crud::CrudContext& ctx, const std::optional<fiscal::FiscalIssuer>& issuer,
                                          std::int64_t order_id, const UtcClock& clock);

}  // namespace velmora::orders
