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
#include "fiscal/ticketbai_document.hpp"
#include "fiscal/verifactu_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

struct FiscalIssueInput {
  FiscalDocumentSnapshot snapshot;
  std::vector<VerifactuInvoiceReference> references;  // what it rectifies or replaces
  std::optional<std::string> operation_at;            // the group root's issue time, stored text
  bool rectifying = false;                            // its number carries R1 to R4
  // TicketBAI only: the file's lines in document order, and the client's
  // address when both texts are non-blank.
  std::vector<TicketbaiLine> ticketbai_lines;
  std::optional<TicketbaiAddress> recipient_address;
  // The rows read for the input that the record names (its order).
  crud::ReferenceChecks parents;
};

// The Verifactu issue (or, with `correction`, issue_correction) record.
Result<NewFiscalRecord> build_verifactu_issue_record(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                     const FiscalIssueInput& input, bool correction,
                                                     const UtcClock& clock);

// The cancel (or cancel_correction) record of the order's issue record.
Result<NewFiscalRecord> build_verifactu_cancel_record(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                      const FiscalRecord& issue_record, const FiscalIssuer& issuer,
                                                      bool correction, const UtcClock& clock);

// The issuer's identity in a TicketBAI file; RUNTIME_STATE_INVALID "TicketBAI
// production license is not issued yet" in production.
Result<TicketbaiIssuerContext> issuer_ticketbai_context(const FiscalIssuer& issuer);

// The signed, chained TicketBAI invoice record.
Result<NewFiscalRecord> build_ticketbai_record(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                               const FiscalIssueInput& input, const UtcClock& clock);
// The signed cancellation file of the order's latest issue-kind record.
Result<NewFiscalRecord> build_ticketbai_cancel_record(crud::CrudContext& ctx, const FiscalRecord& issue_record,
                                                      const FiscalIssuer& issuer, const UtcClock& clock);
// The correction request of a rejected invoice: the current data with the
// HuellaTBAI and signature of `corrected` (the order's first issue-kind
// record), whose QR payload it keeps.
Result<NewFiscalRecord> build_ticketbai_issue_correction(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                                         const FiscalIssueInput& input, const FiscalRecord& corrected,
                                                         const UtcClock& clock);
// The correction request of a rejected cancellation (`corrected`: the
// order's first cancellation-kind record).
Result<NewFiscalRecord> build_ticketbai_cancel_correction(const FiscalRecord& issue_record,
                                                          const FiscalRecord& corrected, const FiscalIssuer& issuer,
                                                          const UtcClock& clock);

// Builds the issue record of the issuer's method and inserts it.
Result<void> record_fiscal_issue(crud::CrudContext& ctx, const FiscalIssuer& issuer, const FiscalIssueInput& input,
                                 const UtcClock& clock);

// The cancellation of an order, inserted: nothing without an issue record or
// when its rejection needs support or the accountant.
Result<void> record_fiscal_cancellation(crud::CrudContext& ctx, const FiscalIssuer& issuer,
                                        std::string_view location_name, std::int64_t order_id,
                                        const UtcClock& clock);

}  // namespace velmora::fiscal
