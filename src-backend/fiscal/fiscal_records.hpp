#pragma once

// The fiscal record chain: operations, chain heads, the previous Verifactu
// record, the selections over an order's records, its fiscal state and the
// new pending record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_record_enums.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/ticketbai_constants.hpp"
#include "tables/crud_context.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/fiscal_records.hpp"

namespace velmora::fiscal {

// Odd values are the cancellation kind.
enum class FiscalOperation { Issue, Cancel, IssueCorrection, CancelCorrection };
VELMORA_JSON_ENUM(FiscalOperation, (Issue, "issue"), (Cancel, "cancel"), (IssueCorrection, "issue_correction"),
                  (CancelCorrection, "cancel_correction"))

inline bool is_cancellation_kind(FiscalOperation op) { return (static_cast<int>(op) & 1) == 1; }
std::string_view fiscal_operation_text(FiscalOperation op);
// Exact wire text, else "unknown variant `x`, expected one of ...".
TextResult<FiscalOperation> parse_fiscal_operation(std::string_view text);
std::string_view fiscal_environment_text(FiscalEnvironment environment);

using FiscalRecord = rows::fiscal_records_Row;
using NewFiscalRecord = rows::fiscal_records_Changes;

// The fiscal method: Verifactu or a TicketBAI territory (never None); its
// stored provider and authority are method_provider / method_authority.
using FiscalMethod = FiscalProviderSetting;

struct FiscalChainHead {
  std::optional<std::string> previous_fingerprint;
  std::int64_t chain_position = 1;  // the position the next record takes
  // The chain's last record, whose fingerprint is previous_fingerprint: read
  // with the head, so the next record's chaining needs no second read.
  std::optional<FiscalRecord> last;
};

struct FiscalChainLink {
  std::string generated_at;  // "%Y-%m-%dT%H:%M:%SZ"
  std::optional<std::string> previous_fingerprint;
  std::int64_t chain_position = 1;
  const FiscalRecord* previous = nullptr;  // the chain's last record when already read
};

struct PreviousVerifactuRecord {
  std::string fiscal_identifier;
  std::string issue_date;
  std::string fingerprint;
  std::string installation_number;
};

struct OrderFiscalState {
  FiscalProvider provider = FiscalProvider::Verifactu;
  FiscalEnvironment environment = FiscalEnvironment::Test;
  FiscalStatus status = FiscalStatus::Pending;
  std::optional<std::string> error_message;
  std::optional<std::string> qr_payload;
  std::optional<FiscalRejectionAction> rejection_action;
};

struct VerifactuSubmissionItem {
  std::int64_t fiscal_record_id = 0;
  bool cancellation = false;
  std::string fiscal_identifier;
  std::string request_xml;
  std::optional<std::string> last_attempt_at;
};

// `parents`: rows it names that the caller has read in this transaction (its
// order), so the insert does not look them up again.
Result<void> insert_fiscal_record(crud::CrudContext& ctx, NewFiscalRecord record,
                                  crud::ReferenceChecks* parents = nullptr);
// Every record of the order at the location, ascending by id.
Result<std::vector<FiscalRecord>> list_order_fiscal_records(crud::CrudContext& ctx, std::string_view location_name,
                                                            std::int64_t order_id);

crud::FilterNode fiscal_chain_filter(FiscalMethod method, std::string_view environment, std::string_view location_name);
Result<FiscalChainHead> read_fiscal_chain_head(crud::CrudContext& ctx, std::string_view location_name,
                                               FiscalMethod method, std::string_view environment);
// DB_RUNTIME_UNAVAILABLE "missing previous fiscal record in current chain" when none.
Result<FiscalRecord> find_chain_record_by_fingerprint(crud::CrudContext& ctx, FiscalMethod method,
                                                      std::string_view environment, std::string_view location_name,
                                                      std::string_view fingerprint);
// The chain record of that fingerprint: `known` when it is the one (the
// chain's last record read with the head), else read.
Result<FiscalRecord> chain_record_by_fingerprint(crud::CrudContext& ctx, FiscalMethod method,
                                                 std::string_view environment, std::string_view location_name,
                                                 std::string_view fingerprint, const FiscalRecord* known);
// None without a previous fingerprint; `known` as above.
Result<std::optional<PreviousVerifactuRecord>> read_previous_verifactu_record(
    crud::CrudContext& ctx, std::string_view location_name, FiscalEnvironment environment,
    const std::optional<std::string>& previous_fingerprint, const FiscalRecord* known = nullptr);

struct TicketbaiIssueReference {
  std::string invoice_number;
  std::string issue_date;  // "%d-%m-%Y"
};
// The number and the FechaExpedicionFactura of a TicketBAI issue record;
// DB_RUNTIME_UNAVAILABLE "TicketBAI {part} of the issue record is missing".
Result<TicketbaiIssueReference> ticketbai_issue_reference(const FiscalRecord& record);

// "fiscal record {id} of order {order_id}": how a log line names a record.
std::string fiscal_record_name(std::int64_t fiscal_record_id, std::int64_t order_id);

// The records of the query; a record whose field does not read is named in
// the error with that field and its stored value.
Result<std::vector<FiscalRecord>> query_named_fiscal_records(crud::CrudContext& ctx, const crud::RowQuery& query);

// "unsupported fiscal method: {provider} {authority}".
TextResult<FiscalMethod> fiscal_record_method(const FiscalRecord& record);
Result<FiscalOperation> fiscal_record_operation(const FiscalRecord& record);

Result<std::vector<const FiscalRecord*>> fiscal_records_of_kind(const std::vector<FiscalRecord>& records,
                                                                bool cancellation);
Result<const FiscalRecord*> first_fiscal_record_of_kind(const std::vector<FiscalRecord>& records, bool cancellation);
// The last issue-kind record, or null.
Result<const FiscalRecord*> pick_latest_fiscal_record(const std::vector<FiscalRecord>& records);
// The newest cancellation-kind record, else the newest issue-kind one.
Result<const FiscalRecord*> decisive_fiscal_record(const std::vector<FiscalRecord>& records);

using RejectedRecord = std::pair<const FiscalRecord*, FiscalRejectionAction>;
FiscalRejectionAction ticketbai_rejection_action(FiscalMethod territory, FiscalOperation operation,
                                                 const std::optional<std::string>& authority_error_code);
Result<std::vector<RejectedRecord>> fiscal_rejection_actions(const std::vector<FiscalRecord>& records);
Result<std::optional<FiscalRejectionAction>> latest_issue_rejection_action(const std::vector<FiscalRecord>& records);

Result<std::optional<OrderFiscalState>> order_fiscal_state(const std::vector<FiscalRecord>& records);

// Back to pending with no error message; a missing record is no error.
Result<void> reset_fiscal_record_to_pending(crud::CrudContext& ctx, std::int64_t fiscal_record_id);

NewFiscalRecord new_pending_fiscal_record(std::int64_t order_id, FiscalMethod method, std::string_view environment,
                                          std::string_view location_name, FiscalOperation operation,
                                          std::string fiscal_identifier, std::string request_xml,
                                          std::string created_at);

// The clock's time as "%Y-%m-%dT%H:%M:%SZ".
std::string fiscal_generated_at(const UtcClock& clock);

Result<std::vector<VerifactuSubmissionItem>> verifactu_submission_item_from_row(
    const std::vector<FiscalRecord>& records);

}  // namespace velmora::fiscal
