#pragma once

// What the send loops write on fiscal records: the attempt stamp, the
// transport failure, the agency's answers matched to the sent records, and
// the records that cannot be sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "fiscal/fiscal_records.hpp"
#include "fiscal/verifactu_replies.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

// last_attempt_at = now ("%Y-%m-%dT%H:%M:%S.mmmZ") on every listed record.
Result<void> stamp_fiscal_records_attempt(crud::CrudContext& ctx, const std::vector<std::int64_t>& ids, UtcDateTime now);
// The same stamp within a savepoint of its own: a stamp that fails is undone
// alone, and what its transaction wrote before it stays to be committed.
Result<void> stamp_fiscal_records_attempt_apart(crud::CrudContext& ctx, const std::vector<std::int64_t>& ids,
                                                UtcDateTime now);
// last_transport_error_message = the text (NULL without one).
Result<void> patch_fiscal_records_batch(crud::CrudContext& ctx, const std::vector<std::int64_t>& ids,
                                        const std::optional<std::string>& text);
Result<void> apply_verifactu_result(crud::CrudContext& ctx, std::int64_t fiscal_record_id,
                                    const VerifactuResultLine& line, UtcDateTime now);
Result<void> apply_ticketbai_result(crud::CrudContext& ctx, std::int64_t fiscal_record_id,
                                    const TicketbaiSubmissionResult& result, UtcDateTime now);
// One fault line answers every item; otherwise one line per (number, kind).
Result<void> apply_verifactu_results(crud::CrudContext& ctx, const std::vector<VerifactuSubmissionItem>& items,
                                     const std::vector<VerifactuResultLine>& lines, UtcDateTime now);
// status "error", error_message "fiscal record cannot be sent: " + detail.
Result<void> mark_fiscal_records_unsendable(crud::CrudContext& ctx, const std::vector<UnsendableRecord>& records);

std::vector<std::int64_t> submission_ids(const std::vector<VerifactuSubmissionItem>& items);

}  // namespace velmora::fiscal
