#pragma once

// The fiscal submission queue over the chain in force at a location: the
// next Verifactu batch (or the wait the agency demands), the records that
// cannot be sent, the pending summary and the send-failure marks.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "fiscal/fiscal_records.hpp"
#include "fiscal/lroe_submission.hpp"
#include "fiscal/ticketbai_replies.hpp"
#include "tables/crud_context.hpp"

namespace velmora::fiscal {

inline constexpr std::size_t kVerifactuBatchLimit = 1000;
inline constexpr std::uint64_t kDefaultVerifactuWaitSeconds = 60;

crud::FilterNode fiscal_queue_filter(FiscalMethod method, std::string_view environment, std::string_view location_name,
                                     FiscalStatus status);
Result<std::optional<FiscalRecord>> first_fiscal_record(crud::CrudContext& ctx, const crud::FilterNode& filter);
// last_attempt_at when the record's last send failed in transport.
std::optional<std::string> last_send_failure_time(const FiscalRecord& record);

struct VerifactuBatch {
  FiscalIssuer issuer;
  std::vector<VerifactuSubmissionItem> items;
  std::string document;
};

// A pending record that cannot be sent, with why.
struct UnsendableRecord {
  std::int64_t fiscal_record_id = 0;
  std::string detail;
};

struct NothingToSend {};
struct SendWait {
  std::chrono::milliseconds wait;
};
// Unsendable records come first: they are set aside before anything is sent.
struct UnsendableRecords {
  std::vector<UnsendableRecord> records;
};
using VerifactuPreparation = std::variant<NothingToSend, SendWait, UnsendableRecords, VerifactuBatch>;

// The batch takes at most `batch_limit` records (at most kVerifactuBatchLimit),
// the chain's first; a full head of kVerifactuBatchLimit records still goes
// without the agency's wait.
Result<VerifactuPreparation> prepare_verifactu_batch(const FiscalRuntime& runtime, crud::CrudContext& ctx,
                                                     const db::TerminalContext& terminal, UtcDateTime now,
                                                     std::size_t batch_limit = kVerifactuBatchLimit);

// How a Verifactu try ended, for the size of the chain's next batch.
// Unanswered: the connection was made and no byte of an answer came, the
// exchange's deadline or anything else ending it.
enum class VerifactuTryEnd { Answered, Unanswered, OtherFailure };
// The chain's next batch size: halved (down to one) after an unanswered
// try, doubled (up to kVerifactuBatchLimit) after an answered try that took
// at most half of the exchange's deadline, else kept.
std::size_t next_verifactu_batch_limit(std::size_t current, VerifactuTryEnd end, std::chrono::milliseconds took,
                                       std::chrono::milliseconds deadline);

// One TicketBAI record to send: the chain's first pending record.
struct TicketbaiJob {
  FiscalIssuer issuer;
  std::string file;  // request_xml as stored
  std::int64_t fiscal_record_id = 0;
  FiscalOperation operation = FiscalOperation::Issue;
};
// None with no TicketBAI mode or nothing pending at the terminal's location.
Result<std::optional<TicketbaiJob>> prepare_ticketbai_job(const FiscalRuntime& runtime, crud::CrudContext& ctx,
                                                          const db::TerminalContext& terminal);
// Blocking, no database: the result, or the transport failure text. Bizkaia
// files go through LROE with the year of their issue date.
TextResult<TicketbaiSubmissionResult> submit_ticketbai_job(const TicketbaiJob& job);
// The register's party: the person of the Bizkaia individual data, else the company.
LroeParty lroe_party(const FiscalIssuer& issuer);

// Milliseconds until the chain's next submission is allowed (zero: now): one
// look-up of the chain's latest attempt, and the waiting time of its latest
// answered one, taken from the memory while the latest attempt is the one it
// was read for.
Result<std::chrono::milliseconds> verifactu_send_wait(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                      std::string_view environment, UtcDateTime now,
                                                      AgencyWaitMemory* memory = nullptr);
// After an attempt is stamped: the remembered waiting times are read again.
void forget_agency_waits(AgencyWaitMemory* memory);

struct FiscalSendFailures {
  std::optional<FiscalMode> mode;
  std::map<std::string, std::string> failed;  // location -> last attempt of its failed oldest pending record
};
Result<FiscalSendFailures> fiscal_send_failures(crud::CrudContext& ctx, const std::set<std::string>& locations);
bool is_fiscal_send_failed(const FiscalSendFailures& failures, const FiscalRecord& record);

struct FiscalPendingSummary {
  std::int64_t pending_count = 0;
  std::optional<std::string> pending_since;
  std::optional<std::string> last_send_failed_at;
  std::int64_t rejected_count = 0;
  std::optional<std::string> rejected_since;
};
Result<FiscalPendingSummary> fiscal_pending_summary(crud::CrudContext& ctx, const db::TerminalContext& terminal);

// A change of fiscal_provider or fiscal_environment (the texts an update
// gives, none when it leaves them) while the production chain in force
// still has pending records: CONFLICT, naming how many wait and for which
// method. Pending test records are left (WARN).
Result<void> check_fiscal_method_change(crud::CrudContext& ctx, const std::optional<std::string>& provider,
                                        const std::optional<std::string>& environment);

// The locations with pending records in the chain in force.
Result<std::vector<std::string>> locations_with_pending_records(crud::CrudContext& ctx);

}  // namespace velmora::fiscal
