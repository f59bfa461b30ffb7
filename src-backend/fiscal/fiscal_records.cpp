/*
 * Stores fiscal records, finds their place in a chain, and works out from an order's records what
 * state the order is in and what to do about a rejection. Each chain or order query goes through
 * one named query helper, and stored text is decoded on use, so a value that does not decode
 * surfaces as a database error. The selection functions return pointers into the caller's vector,
 * which must outlive them unchanged. Those taking the first or last record of a kind trust the
 * vector to be ascending by id, as the order listing returns it.
 */
#include "fiscal/fiscal_records.hpp"

#include <algorithm>

#include "base/error_catalogue.hpp"
#include "base/store_time.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "tables/row_codec.hpp"

namespace velmora::fiscal {
namespace {

namespace col = rows::fiscal_records_col;

// Turns the codec's success flag and error out-parameter into one result. The codec's message
// passes through unchanged, so callers can show or wrap it.
template <class E>
TextResult<E> exact(std::string_view text) {
  E out{};
  std::string error;
  if (!json::codec<E>::from_text(text, out, error)) return Failure{std::move(error)};
  return out;
}

// For text that comes from a table column. Failing to decode is then a fault of the stored data,
// so the codec's message is rewrapped as a database error.
template <class E>
Result<E> decode_stored(std::string_view text) {
  auto value = exact<E>(text);
  if (!value) return db_unavailable(std::move(value).error());
  return *value;
}

}  // namespace

std::string_view fiscal_operation_text(FiscalOperation op) { return json::codec<FiscalOperation>::text(op); }

TextResult<FiscalOperation> parse_fiscal_operation(std::string_view text) { return exact<FiscalOperation>(text); }

// Any value other than Production yields "test", so a new environment would need its own branch
// here. The text is also part of the chain filter.
std::string_view fiscal_environment_text(FiscalEnvironment environment) {
  return environment == FiscalEnvironment::Production ? "production" : "test";
}

Result<void> insert_fiscal_record(crud::CrudContext& ctx, NewFiscalRecord record, crud::ReferenceChecks* parents) {
  // Only failure is passed on; the outcome of a successful insert is dropped.
  VELMORA_TRY(crud::insert_checked_record<FiscalRecord>(ctx, std::move(record), parents));
  return {};
}

Result<std::vector<FiscalRecord>> list_order_fiscal_records(crud::CrudContext& ctx, std::string_view location_name,
                                                            std::int64_t order_id) {
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(location_name)),
                                    crud::filter::eq(col::order_id, boost::json::value(order_id))});
  // The ascending order is relied on: the selections below take the back of the list as the newest
  // record.
  query.sort = {crud::SortKey{col::fiscal_record_id}};
  return query_named_fiscal_records(ctx, query);
}

// These four columns together identify a chain. Test and production, or two locations, therefore
// have separate chains with their own positions, and head and predecessor lookups must both use
// this filter to agree on what belongs.
crud::FilterNode fiscal_chain_filter(FiscalMethod method, std::string_view environment,
                                     std::string_view location_name) {
  return crud::filter::all({crud::filter::eq(col::provider, boost::json::value(method_provider(method))),
                            crud::filter::eq(col::authority, boost::json::value(method_authority(method))),
                            crud::filter::eq(col::environment, boost::json::value(environment)),
                            crud::filter::eq(col::location_name, boost::json::value(location_name))});
}

Result<FiscalChainHead> read_fiscal_chain_head(crud::CrudContext& ctx, std::string_view location_name,
                                               FiscalMethod method, std::string_view environment) {
  crud::RowQuery query;
  // Records with a null fingerprint or null position are left out, as the next record could not be
  // linked to them.
  query.filter = crud::filter::all({fiscal_chain_filter(method, environment, location_name),
                                    crud::filter::is_null(col::fingerprint, false),
                                    crud::filter::is_null(col::chain_position, false)});
  // The highest position is the head; the id only settles a tie between equal positions.
  query.sort = {crud::SortKey{.column = col::chain_position, .direction = crud::Direction::Desc},
                crud::SortKey{.column = col::fiscal_record_id, .direction = crud::Direction::Desc}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_named_fiscal_records(ctx, query));
  // An empty chain is no error: the default head has no previous fingerprint and hands out
  // position 1.
  if (rows.empty()) return FiscalChainHead{};
  auto& head = rows.front();
  // The fingerprint is copied here before the row is moved into `last` on the next line, so this
  // order matters. A head at position 7 gives 8 for the next record.
  FiscalChainHead out{head.fingerprint, head.chain_position.value_or(0) + 1, std::nullopt};
  out.last = std::move(head);
  return out;
}

Result<FiscalRecord> find_chain_record_by_fingerprint(crud::CrudContext& ctx, FiscalMethod method,
                                                      std::string_view environment, std::string_view location_name,
                                                      std::string_view fingerprint) {
  crud::RowQuery query;
  query.filter = crud::filter::all({fiscal_chain_filter(method, environment, location_name),
                                    crud::filter::eq(col::fingerprint, boost::json::value(fingerprint))});
  query.sort = {crud::SortKey{col::fiscal_record_id}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_named_fiscal_records(ctx, query));
  // The caller already holds a fingerprint taken from the chain, so finding nothing means the
  // chain is broken and is reported as an error, not as an empty result.
  if (rows.empty()) return db_unavailable("missing previous fiscal record in current chain");
  return std::move(rows.front());
}

// `known` is compared by fingerprint only, not by method, environment or location, so callers must
// pass a record of the same chain. A null or non-matching `known` just costs one query.
Result<FiscalRecord> chain_record_by_fingerprint(crud::CrudContext& ctx, FiscalMethod method,
                                                 std::string_view environment, std::string_view location_name,
                                                 std::string_view fingerprint, const FiscalRecord* known) {
  // Each fingerprint hashes its predecessor's: no two records of a chain share one.
  if (known && known->fingerprint == fingerprint) return *known;
  return find_chain_record_by_fingerprint(ctx, method, environment, location_name, fingerprint);
}

Result<std::optional<PreviousVerifactuRecord>> read_previous_verifactu_record(
    crud::CrudContext& ctx, std::string_view location_name, FiscalEnvironment environment,
    const std::optional<std::string>& previous_fingerprint, const FiscalRecord* known) {
  // The first record of a chain has no predecessor, so this is a success with an empty optional. A
  // fingerprint that is given must lead to a complete record, or the call fails.
  if (!previous_fingerprint) return std::optional<PreviousVerifactuRecord>{};
  VELMORA_ASSIGN_OR_RETURN(auto record,
                           chain_record_by_fingerprint(ctx, FiscalMethod::Verifactu,
                                                       fiscal_environment_text(environment), location_name,
                                                       *previous_fingerprint, known));
  VELMORA_ASSIGN_OR_RETURN(auto operation, fiscal_record_operation(record));
  if (!record.fiscal_identifier) return db_unavailable("previous fiscal identifier is missing");
  if (!record.request_xml) return db_unavailable("previous fiscal request XML is missing");
  if (!record.fingerprint) return db_unavailable("previous fiscal fingerprint is missing");
  // The issue date has no column of its own here and is taken from the request XML, where the
  // element name depends on the kind. A "cancel" record is read at FechaExpedicionFacturaAnulada,
  // an "issue_correction" at FechaExpedicionFactura.
  auto issue_date = xml_element_text(*record.request_xml, is_cancellation_kind(operation)
                                                              ? "FechaExpedicionFacturaAnulada"
                                                              : "FechaExpedicionFactura");
  if (!issue_date) return db_unavailable("previous fiscal record issue date is missing");
  auto installation = xml_element_text(*record.request_xml, "NumeroInstalacion");
  if (!installation) return db_unavailable("previous fiscal record installation number is missing");
  // The installation number is raw XML text, so entities in it are turned back into plain
  // characters. The identifier and fingerprint come from columns and need no unescaping.
  return std::optional<PreviousVerifactuRecord>(PreviousVerifactuRecord{
      *record.fiscal_identifier, std::move(*issue_date), *record.fingerprint, unescape_xml_text(*installation)});
}

// Verifactu needs both provider and authority to match, while for TicketBAI the authority selects
// the territory. A pair such as "ticketbai" with "aeat" is refused. The failure is plain text,
// which callers wrap in their own error.
TextResult<FiscalMethod> fiscal_record_method(const FiscalRecord& record) {
  if (record.provider == kVerifactuProvider && record.authority == kVerifactuAuthority) return FiscalMethod::Verifactu;
  if (record.provider == kTicketbaiProvider) {
    if (const auto* row = ticketbai_territory_by_authority(record.authority)) return row->territory;
  }
  return Failure{"unsupported fiscal method: " + record.provider + " " + record.authority};
}

Result<FiscalOperation> fiscal_record_operation(const FiscalRecord& record) {
  return decode_stored<FiscalOperation>(record.operation_type);
}

// Keeps the order of `records` and returns pointers to its elements. One record with an unreadable
// operation fails the whole call, even if it would have been of the other kind.
Result<std::vector<const FiscalRecord*>> fiscal_records_of_kind(const std::vector<FiscalRecord>& records,
                                                                bool cancellation) {
  std::vector<const FiscalRecord*> out;
  for (const auto& record : records) {
    VELMORA_ASSIGN_OR_RETURN(auto operation, fiscal_record_operation(record));
    if (is_cancellation_kind(operation) == cancellation) out.push_back(&record);
  }
  return out;
}

// Null means that no record is of this kind; an error means that some operation could not be read.
Result<const FiscalRecord*> first_fiscal_record_of_kind(const std::vector<FiscalRecord>& records,
                                                        bool cancellation) {
  VELMORA_ASSIGN_OR_RETURN(auto of_kind, fiscal_records_of_kind(records, cancellation));
  return of_kind.empty() ? nullptr : of_kind.front();
}

namespace {
// Newest only as long as the input is ascending by id, since it takes the back of the filtered
// list.
Result<const FiscalRecord*> last_of_kind(const std::vector<FiscalRecord>& records, bool cancellation) {
  VELMORA_ASSIGN_OR_RETURN(auto of_kind, fiscal_records_of_kind(records, cancellation));
  return of_kind.empty() ? nullptr : of_kind.back();
}
}  // namespace

Result<const FiscalRecord*> pick_latest_fiscal_record(const std::vector<FiscalRecord>& records) {
  return last_of_kind(records, false);
}

Result<const FiscalRecord*> decisive_fiscal_record(const std::vector<FiscalRecord>& records) {
  const FiscalRecord* best = nullptr;
  bool best_cancel = false;
  for (const auto& record : records) {
    VELMORA_ASSIGN_OR_RETURN(auto operation, fiscal_record_operation(record));
    const bool cancel = is_cancellation_kind(operation);
    // Pairs compare the kind first and the id second, and true ranks above false. Any cancellation
    // thus beats any issue, and within a kind the higher id wins, whatever the order of the input.
    if (!best || std::pair(cancel, record.fiscal_record_id) > std::pair(best_cancel, best->fiscal_record_id)) {
      best = &record;
      best_cancel = cancel;
    }
  }
  return best;
}

// The checks run from the most specific to the general, and Resend is the fallback for codes not
// listed.
FiscalRejectionAction ticketbai_rejection_action(FiscalMethod territory, FiscalOperation operation,
                                                 const std::optional<std::string>& code) {
  const bool cancel = is_cancellation_kind(operation);
  const auto* row = ticketbai_territory(territory);
  // For a territory that goes through LROE the code is ignored, so this must come before the code
  // checks. A cancellation with code "004" gives Resend here, but Correct in a territory without
  // LROE.
  if (row && row->through_lroe) return cancel ? FiscalRejectionAction::Resend : FiscalRejectionAction::Accountant;
  // Stops a null code before it is dereferenced below. A code of another length, such as "04",
  // also ends as Resend.
  if (!code || code->size() != 3) return FiscalRejectionAction::Resend;
  if (*code == "002" || *code == "003") return FiscalRejectionAction::Support;
  if (*code == "004" || *code == "017") return FiscalRejectionAction::Correct;
  // "018" is correctable only on a cancellation; on an issue it falls through to Resend.
  if (*code == "018" && cancel) return FiscalRejectionAction::Correct;
  return FiscalRejectionAction::Resend;
}

// Looks only at the last record of each kind, so an old error followed by a newer record of the
// same kind is no longer reported. The result holds at most two entries, issue before
// cancellation.
Result<std::vector<RejectedRecord>> fiscal_rejection_actions(const std::vector<FiscalRecord>& records) {
  VELMORA_ASSIGN_OR_RETURN(const FiscalRecord* cancel, last_of_kind(records, true));
  VELMORA_ASSIGN_OR_RETURN(const FiscalRecord* issue, last_of_kind(records, false));
  std::vector<RejectedRecord> out;
  // The issue goes first, so when it needs Support or Accountant the cancellation is not judged at
  // all.
  for (const FiscalRecord* candidate : {issue, cancel}) {
    if (!candidate || candidate->status != "error") continue;
    auto method = fiscal_record_method(*candidate);
    if (!method) return db_unavailable(std::move(method).error());
    VELMORA_ASSIGN_OR_RETURN(auto operation, fiscal_record_operation(*candidate));
    if (*method == FiscalMethod::Verifactu) {
      // For Verifactu the mere presence of a cancellation, whatever its status, silences the
      // issue's rejection. TicketBAI issues have no such rule.
      if (candidate == issue && cancel) continue;
      // Only the exact status "Incorrecto" asks for a correction; a null or different status means
      // sending again.
      out.emplace_back(candidate, candidate->authority_status == std::optional<std::string>("Incorrecto")
                                      ? FiscalRejectionAction::Correct
                                      : FiscalRejectionAction::Resend);
      continue;
    }
    auto action = ticketbai_rejection_action(*method, operation, candidate->authority_error_code);
    // These two actions replace the whole list. If the issue gave Correct and the cancellation
    // then gives Support, only the cancellation's entry is returned.
    if (action == FiscalRejectionAction::Support || action == FiscalRejectionAction::Accountant)
      return std::vector<RejectedRecord>{{candidate, action}};
    out.emplace_back(candidate, action);
  }
  return out;
}

Result<std::optional<FiscalRejectionAction>> latest_issue_rejection_action(const std::vector<FiscalRecord>& records) {
  VELMORA_ASSIGN_OR_RETURN(const FiscalRecord* issue, last_of_kind(records, false));
  if (!issue || issue->status != "error") return std::optional<FiscalRejectionAction>{};
  // Goes through the full evaluation instead of judging the issue alone, so an issue silenced or
  // displaced by a cancellation yields no action.
  VELMORA_ASSIGN_OR_RETURN(auto pairs, fiscal_rejection_actions(records));
  for (const auto& [record, action] : pairs) {
    // Comparing addresses works because both pointers refer to elements of the same `records`
    // vector.
    if (record == issue) return std::optional<FiscalRejectionAction>(action);
  }
  return std::optional<FiscalRejectionAction>{};
}

Result<std::optional<OrderFiscalState>> order_fiscal_state(const std::vector<FiscalRecord>& records) {
  VELMORA_ASSIGN_OR_RETURN(const FiscalRecord* decisive, decisive_fiscal_record(records));
  // An order without records has no fiscal state, which is a success with an empty optional.
  if (!decisive) return std::optional<OrderFiscalState>{};
  OrderFiscalState state;
  VELMORA_ASSIGN_OR_RETURN(state.provider, decode_stored<FiscalProvider>(decisive->provider));
  VELMORA_ASSIGN_OR_RETURN(state.environment, decode_stored<FiscalEnvironment>(decisive->environment));
  VELMORA_ASSIGN_OR_RETURN(state.status, decode_stored<FiscalStatus>(decisive->status));
  state.error_message = decisive->error_message;
  // The QR payload is searched separately from the decisive record, from the back, and comes from
  // the newest record of either kind that has one. A cancellation without a QR therefore does not
  // hide that of the issue.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->qr_payload) {
      state.qr_payload = it->qr_payload;
      break;
    }
  }
  VELMORA_ASSIGN_OR_RETURN(auto pairs, fiscal_rejection_actions(records));
  for (const auto& pair : pairs) {
    // Keeps the greatest action, so the declaration order of FiscalRejectionAction acts as a
    // ranking; reordering the enum changes what an order reports.
    if (!state.rejection_action || pair.second > *state.rejection_action) state.rejection_action = pair.second;
  }
  return std::optional<OrderFiscalState>(std::move(state));
}

Result<void> reset_fiscal_record_to_pending(crud::CrudContext& ctx, std::int64_t fiscal_record_id) {
  VELMORA_ASSIGN_OR_RETURN(auto record, rows::get_fiscal_records_row(ctx, rows::fiscal_records_Key{fiscal_record_id}));
  // Nothing is written when the record is gone or already pending without a message, so repeating
  // the call is harmless.
  if (!record || (record->status == "pending" && !record->error_message)) return {};
  rows::fiscal_records_Patch patch;
  if (record->status != "pending") patch.status = std::string("pending");
  // An empty optional assigned to the patch field clears the stored message; leaving the field
  // unset would keep it.
  if (record->error_message) patch.error_message = std::optional<std::string>{};
  VELMORA_TRY(rows::update_fiscal_records_row(ctx, rows::fiscal_records_Key{fiscal_record_id}, std::move(patch)));
  return {};
}

// Fingerprint, chain position and QR payload are not filled in here. Until a record has the first
// two, the chain head query passes over it.
NewFiscalRecord new_pending_fiscal_record(std::int64_t order_id, FiscalMethod method, std::string_view environment,
                                          std::string_view location_name, FiscalOperation operation,
                                          std::string fiscal_identifier, std::string request_xml,
                                          std::string created_at) {
  NewFiscalRecord record{};
  record.order_id = order_id;
  record.provider = std::string(method_provider(method));
  record.authority = std::string(method_authority(method));
  record.environment = std::string(environment);
  record.location_name = std::string(location_name);
  record.operation_type = std::string(fiscal_operation_text(operation));
  record.status = "pending";
  record.fiscal_identifier = std::optional<std::string>(std::move(fiscal_identifier));
  record.request_xml = std::optional<std::string>(std::move(request_xml));
  record.created_at = std::move(created_at);
  return record;
}

std::string fiscal_generated_at(const UtcClock& clock) { return timestamp_to_utc_z_seconds(clock()); }

// Gives one item per record in the same order. The first record without identifier or XML fails
// the whole batch, whereas a null last attempt is carried over as it is.
Result<std::vector<VerifactuSubmissionItem>> verifactu_submission_item_from_row(
    const std::vector<FiscalRecord>& records) {
  std::vector<VerifactuSubmissionItem> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    VELMORA_ASSIGN_OR_RETURN(auto operation, fiscal_record_operation(record));
    if (!record.fiscal_identifier) return db_unavailable("fiscal_identifier is NULL");
    if (!record.request_xml) return db_unavailable("request_xml is NULL");
    out.push_back(VerifactuSubmissionItem{record.fiscal_record_id, is_cancellation_kind(operation),
                                          *record.fiscal_identifier, *record.request_xml, record.last_attempt_at});
  }
  return out;
}

std::string fiscal_record_name(std::int64_t fiscal_record_id, std::int64_t order_id) {
  return "fiscal record " + std::to_string(fiscal_record_id) + " of order " + std::to_string(order_id);
}

// The order and chain queries above all run through here, so an unreadable row is reported with
// its record and order ids.
Result<std::vector<FiscalRecord>> query_named_fiscal_records(crud::CrudContext& ctx, const crud::RowQuery& query) {
  return crud::query_records_naming<FiscalRecord>(
      ctx, query, [](const FiscalRecord& record) { return fiscal_record_name(record.fiscal_record_id, record.order_id); });
}

Result<TicketbaiIssueReference> ticketbai_issue_reference(const FiscalRecord& record) {
  if (!record.fiscal_identifier) return db_unavailable("TicketBAI invoice number of the issue record is missing");
  if (!record.request_xml) return db_unavailable("TicketBAI file of the issue record is missing");
  auto date = xml_element_text(*record.request_xml, "FechaExpedicionFactura");
  if (!date) return db_unavailable("TicketBAI issue date of the issue record is missing");
  // The parsed day is used only as a check and then dropped; the reference returns the date text
  // exactly as it stands in the file.
  if (auto day = read_day_month_year(*date); !day)
    return unreadable_stored_field(std::move(day).error(),
                                   {fiscal_record_name(record.fiscal_record_id, record.order_id),
                                    "request_xml FechaExpedicionFactura", *date});
  return TicketbaiIssueReference{*record.fiscal_identifier, std::move(*date)};
}

}  // namespace velmora::fiscal
