#pragma once

// The records an issued or cancelled document leaves: built inside the
// write transaction that writes the document, chained to the head of their
// chain, pending until the queue sends them.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "fiscal/fiscal_records.hpp"
#include "fiscal/verifactu_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

struct FiscalIssueInput {
  FiscalDocumentSnapshot snapshot;
  std::vector<VerifactuInvoiceReference> references;  // what it rectifies or replaces
  std::optional<std::string> operation_at;            // the group root's issue time, stored text
  bool rectifying = false;                            // its number carries R1 to R4
};

// The Verifactu issue (or, with `correction`, issue_correction) record.
Result<NewFiscalRecord> build_verifactu_issue_record(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                     const FiscalIssueInput& input, bool correction,
                                                     const UtcClock& clock);

// The cancel (or cancel_correction) record of the order's issue record.
Result<NewFiscalRecord> build_verifactu_cancel_record(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                      const FiscalRecord& issue_record, const FiscalIssuer& issuer,
                                                      bool correction, const UtcClock& clock);

// Builds the issue record of the issuer's method and inserts it.
Result<void> record_fiscal_issue(crud::CrudContext& ctx, const FiscalIssuer& issuer, const FiscalIssueInput& input,
                                 const UtcClock& clock);

// The cancellation of an order, inserted: nothing without an issue record or
// when its rejection needs support or the accountant.
Result<void> record_fiscal_cancellation(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                        std::string_view location_name, std::int64_t order_id,
                                        const UtcClock& clock);

}  // namespace velmora::fiscal
