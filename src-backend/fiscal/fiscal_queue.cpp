/*
 * Decides what a location's chain of fiscal records sends next, and reports on its queue.
 * Preparation loads the configuration, filters the pending records of the method, environment and
 * location in force, and takes them by ascending fiscal_record_id: VeriFactu yields a batch, a
 * wait, a list of unsendable records or nothing, TicketBAI a single job or none. Two memories lent
 * by the runtime, each under its own mutex, save repeated XML checks and repeated reads of the
 * agency's waiting time. The other functions summarise pending and rejected records and hold back
 * a change of method while production records wait.
 */
#include "fiscal/fiscal_queue.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/error_catalogue.hpp"
#include "base/log.hpp"
#include "fiscal/fiscal_labels.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "fiscal/verifactu_records.hpp"
#include "fiscal/verifactu_replies.hpp"
#include "tables/aggregates.hpp"
#include "tables/column_value.hpp"
#include "tables/row_routines.hpp"
#include "tables/sql_value.hpp"

namespace velmora::fiscal {
namespace {

namespace col = rows::fiscal_records_col;

std::string_view status_text(FiscalStatus status) { return json::codec<FiscalStatus>::text(status); }

FiscalMethod method_of(const FiscalMode& mode) { return mode.provider; }

// Why a pending record cannot go into a batch; none when it can. A record an
// earlier pass found sendable is not parsed again: its stored request never
// changes (the table's triggers refuse it).
std::optional<std::string> unsendable_detail(const FiscalRecord& record, std::string* registration,
                                             bool found_sendable = false) {
  // Only the success of the parse matters here; an unknown operation gives its error text as the
  // reason to set the record aside.
  auto operation = parse_fiscal_operation(record.operation_type);
  if (!operation) return operation.error();
  if (!record.fiscal_identifier) return std::string("fiscal_identifier is NULL");
  if (!record.request_xml) return std::string("request_xml is NULL");
  // Both calls give the start and end offsets of each RegistroFactura element. The scan's result
  // is wrapped as a success, so for a record found sendable before only the count below can still
  // refuse it.
  auto spans = found_sendable ? TextResult<std::vector<std::pair<std::size_t, std::size_t>>>(
                                    scan_xml_elements(*record.request_xml, "RegistroFactura"))
                              : find_xml_elements(*record.request_xml, "RegistroFactura");
  if (!spans) return spans.error();
  // The batch joins one registration per item, so none or two in a record would break the match
  // between the document and its items.
  if (spans->size() != 1) return std::string("fiscal record must contain one RegistroFactura");
  // The end offset is one past the element: a span of 10 to 50 copies 40 characters. The output is
  // written only on success.
  const auto [start, end] = spans->front();
  *registration = record.request_xml->substr(start, end - start);
  return std::nullopt;
}

}  // namespace

crud::FilterNode fiscal_queue_filter(FiscalMethod method, std::string_view environment, std::string_view location_name,
                                     FiscalStatus status) {
  // The status is the sole difference between the queue (Pending) and the rejected records (Error)
  // of the same chain.
  return crud::filter::all({fiscal_chain_filter(method, environment, location_name),
                            crud::filter::eq(col::status, boost::json::value(status_text(status)))});
}

Result<std::optional<FiscalRecord>> first_fiscal_record(crud::CrudContext& ctx, const crud::FilterNode& filter) {
  crud::RowQuery query;
  query.filter = filter;
  // Sorted by id with a limit of one, this gives the head of the chain, the record that is to go
  // next. An empty queue is none, not an error.
  query.sort = {crud::SortKey{col::fiscal_record_id}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_named_fiscal_records(ctx, query));
  if (rows.empty()) return std::optional<FiscalRecord>{};
  return std::optional<FiscalRecord>(std::move(rows.front()));
}

std::optional<std::string> last_send_failure_time(const FiscalRecord& record) {
  // An attempt alone is no failure: a record with last_attempt_at set but no transport message
  // gives none.
  if (!record.last_transport_error_message || record.last_transport_error_message->empty()) return std::nullopt;
  return record.last_attempt_at;
}

namespace {

// One column of a query's first row: `found` without a row false, `text`
// none for NULL.
struct FirstCell {
  bool found = false;
  std::optional<std::string> text;
};

// Reads one column without loading whole records. The callback overwrites the result on each row,
// so the query should be limited to one row, as the caller's is.
Result<FirstCell> first_cell(crud::CrudContext& ctx, const crud::RowQuery& query, std::size_t column) {
  FirstCell out;
  const std::size_t columns[] = {column};
  VELMORA_TRY(crud::query_columns_in_place(ctx, crud::record_table<FiscalRecord>(), query, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             out.found = true;
                                             // Index 0 is the position in the columns array above,
                                             // not the column's number in the table.
                                             if (row.is_null(0)) return {};
                                             VELMORA_ASSIGN_OR_RETURN(auto text, row.text(0));
                                             out.text = std::string(text);
                                             return {};
                                           }));
  return out;
}

// The index of a chain's records by status, id and attempt mark: the head is
// read from it alone, one entry per record, whatever the statistics.
constexpr std::string_view kPendingHeadIndex = "idx_fiscal_records_pending_attempt";

// The first batch's records as the wait needs them: ids and whether any was
// attempted before.
struct BatchHead {
  std::vector<std::int64_t> ids;
  bool incident = false;
};

Result<BatchHead> read_batch_head(crud::CrudContext& ctx, const crud::FilterNode& pending) {
  crud::RowQuery query;
  query.filter = pending;
  query.sort = {crud::SortKey{col::fiscal_record_id}};
  query.limit = kVerifactuBatchLimit;
  query.index = kPendingHeadIndex;
  const std::size_t columns[] = {col::fiscal_record_id, col::last_attempt_at};
  BatchHead out;
  VELMORA_TRY(crud::query_columns_in_place(ctx, crud::record_table<FiscalRecord>(), query, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             VELMORA_ASSIGN_OR_RETURN(auto id, row.integer(0));
                                             out.ids.push_back(id);
                                             // One earlier attempt among the records read is
                                             // enough to mark the head as an incident, which makes
                                             // the pass ask for the wait even when the head is
                                             // full.
                                             if (!row.is_null(1)) out.incident = true;
                                             return {};
                                           }));
  return out;
}

// The records of the head no earlier pass found sendable, read whole and
// checked; those found sendable are remembered.
Result<UnsendableRecords> check_unchecked_records(crud::CrudContext& ctx, const BatchHead& head,
                                                  SendableFiscalRecords& sendable) {
  std::vector<std::vector<boost::json::value>> unchecked;
  {
    // The lock covers only the lookup here and the insert at the end; the query and the XML checks
    // run without it, so other passes are not held up. Two passes may check the same record, which
    // the set absorbs.
    std::lock_guard guard(sendable.lock);
    for (auto id : head.ids) {
      if (!sendable.ids.contains(id)) unchecked.push_back({boost::json::value(id)});
    }
  }
  UnsendableRecords out;
  // Usual case for a waiting queue: everything is already known, so no whole record is read.
  if (unchecked.empty()) return out;
  crud::RowQuery query;
  query.filter = crud::filter::in({col::fiscal_record_id}, std::move(unchecked));
  query.sort = {crud::SortKey{col::fiscal_record_id}};
  VELMORA_ASSIGN_OR_RETURN(auto records, query_named_fiscal_records(ctx, query));
  std::vector<std::int64_t> found;
  for (const auto& record : records) {
    std::string registration;
    // Only the verdict counts here; the registration text is dropped and cut out again when the
    // batch is built.
    if (auto detail = unsendable_detail(record, &registration)) {
      out.records.push_back({record.fiscal_record_id, std::move(*detail)});
    } else {
      found.push_back(record.fiscal_record_id);
    }
  }
  std::lock_guard guard(sendable.lock);
  // The set is emptied before the new ids go in, so those just checked are kept. With 99,999 ids
  // and 2 new ones the sum passes 100,000, and the set ends up holding just the 2.
  if (sendable.ids.size() + found.size() > SendableFiscalRecords::kLimit) sendable.ids.clear();
  sendable.ids.insert(found.begin(), found.end());
  return out;
}

}  // namespace

// Adapts the batch size to how the last try went. No answer halves it, never below 1 (5, 2, 1); an
// answer within half the deadline doubles it up to kVerifactuBatchLimit; a slower answer or
// another end keeps it. With a deadline of 60 seconds, an answer after 30 doubles and one after 31
// does not.
std::size_t next_verifactu_batch_limit(std::size_t current, VerifactuTryEnd end, std::chrono::milliseconds took,
                                       std::chrono::milliseconds deadline) {
  // A limit of 0 would stay 0 when doubled, so it is raised to 1 first.
  current = std::clamp<std::size_t>(current, 1, kVerifactuBatchLimit);
  if (end == VerifactuTryEnd::Unanswered) return std::max<std::size_t>(current / 2, 1);
  if (end == VerifactuTryEnd::Answered && took * 2 <= deadline) return std::min(current * 2, kVerifactuBatchLimit);
  return current;
}

Result<VerifactuPreparation> prepare_verifactu_batch(const FiscalRuntime& runtime, crud::CrudContext& ctx,
                                                     const db::TerminalContext& terminal, UtcDateTime now,
                                                     std::size_t batch_limit) {
  VELMORA_ASSIGN_OR_RETURN(auto config, load_fiscal_runtime_config(runtime, ctx));
  // Records of a TicketBAI method are left to prepare_ticketbai_job, which makes the opposite
  // test.
  if (!config || config->mode.provider != FiscalMethod::Verifactu) return VerifactuPreparation{NothingToSend{}};
  const std::string environment(fiscal_environment_text(config->mode.environment));
  const auto pending =
      fiscal_queue_filter(FiscalMethod::Verifactu, environment, terminal.location_name, FiscalStatus::Pending);

  // Until a send is due only the head is read (and the records no pass has
  // checked yet); the whole rows are read for the batch itself.
  VELMORA_ASSIGN_OR_RETURN(auto head, read_batch_head(ctx, pending));
  if (head.ids.empty()) return VerifactuPreparation{NothingToSend{}};
  // A full head with no earlier attempt goes out at once. A shorter one, or one holding an
  // attempted record, must first let the agency's waiting time pass.
  if (head.incident || head.ids.size() < kVerifactuBatchLimit) {
    // A failed wait is kept and not returned yet, so that it cannot stop unsendable records from
    // being set aside.
    auto wait = verifactu_send_wait(ctx, terminal, environment, now, runtime.agency_waits.get());
    if (!wait || wait->count() > 0) {
      // Records that cannot be sent are still set aside before the wait.
      SendableFiscalRecords unremembered;
      VELMORA_ASSIGN_OR_RETURN(auto set_aside,
                               check_unchecked_records(ctx, head, runtime.sendable ? *runtime.sendable : unremembered));
      // Comes before both the wait's error and the wait itself, so a bad record is reported even
      // while nothing may be sent.
      if (!set_aside.records.empty()) return VerifactuPreparation{std::move(set_aside)};
      if (!wait) return std::move(wait).error();
      return VerifactuPreparation{SendWait{*wait}};
    }
  }

  crud::RowQuery query;
  query.filter = pending;
  query.sort = {crud::SortKey{col::fiscal_record_id}};
  // The caller's limit shapes only the batch. Whether a send is due was judged above with
  // kVerifactuBatchLimit, so a limit lowered after unanswered tries does not make a full queue
  // wait.
  query.limit = static_cast<std::uint32_t>(std::clamp<std::size_t>(batch_limit, 1, kVerifactuBatchLimit));
  VELMORA_ASSIGN_OR_RETURN(auto records, query_named_fiscal_records(ctx, query));
  if (records.empty()) return VerifactuPreparation{NothingToSend{}};

  // A record that cannot be sent is set aside first; the batch goes without it.
  std::vector<std::string> registrations;
  UnsendableRecords unsendable;
  std::set<std::int64_t> found_sendable;
  // The known ids are copied out under the lock, so the XML work below runs without holding it.
  if (runtime.sendable) {
    std::lock_guard guard(runtime.sendable->lock);
    for (const auto& record : records) {
      if (runtime.sendable->ids.contains(record.fiscal_record_id)) found_sendable.insert(record.fiscal_record_id);
    }
  }
  for (const auto& record : records) {
    std::string registration;
    if (auto detail = unsendable_detail(record, &registration, found_sendable.contains(record.fiscal_record_id))) {
      unsendable.records.push_back({record.fiscal_record_id, std::move(*detail)});
    } else {
      registrations.push_back(std::move(registration));
    }
  }
  // A single unsendable record ends the pass with the list and no batch, so nothing is sent around
  // a record that is still pending.
  if (!unsendable.records.empty()) return VerifactuPreparation{std::move(unsendable)};

  // Every record passed the check, so items and registrations have the same length and the same
  // order.
  VELMORA_ASSIGN_OR_RETURN(auto items, verifactu_submission_item_from_row(records));
  // Judged again on the records really taken: if only the third record of the head was attempted
  // and the limit is 2, this batch is no incident.
  const bool incident =
      std::any_of(items.begin(), items.end(), [](const auto& item) { return item.last_attempt_at.has_value(); });
  // The certificate is opened this late so that passes ending in a wait or with nothing to send
  // never read the file.
  VELMORA_ASSIGN_OR_RETURN(auto issuer, build_fiscal_issuer(*config, ctx, terminal));
  if (issuer.method != FiscalMethod::Verifactu)
    return new_app_error(errc::RUNTIME_STATE_INVALID, "fiscal runtime is not VeriFactu");
  std::string body;
  for (const auto& r : registrations) body += r;
  // The document must be made before the return below, which moves the issuer away.
  std::string document = wrap_verifactu_request(issuer, body, incident);
  return VerifactuPreparation{VerifactuBatch{std::move(issuer), std::move(items), std::move(document)}};
}

// Prepares the pending record with the lowest id, one per call. No fiscal mode, VeriFactu or an
// empty queue gives none; a record that cannot be prepared gives an error and is not set aside as
// in a VeriFactu batch.
Result<std::optional<TicketbaiJob>> prepare_ticketbai_job(const FiscalRuntime& runtime, crud::CrudContext& ctx,
                                                          const db::TerminalContext& terminal) {
  VELMORA_ASSIGN_OR_RETURN(auto config, load_fiscal_runtime_config(runtime, ctx));
  if (!config || config->mode.provider == FiscalMethod::Verifactu) return std::optional<TicketbaiJob>{};
  const std::string environment(fiscal_environment_text(config->mode.environment));
  VELMORA_ASSIGN_OR_RETURN(auto record,
                           first_fiscal_record(ctx, fiscal_queue_filter(config->mode.provider, environment,
                                                                        terminal.location_name, FiscalStatus::Pending)));
  if (!record) return std::optional<TicketbaiJob>{};
  VELMORA_ASSIGN_OR_RETURN(auto issuer, build_fiscal_issuer(*config, ctx, terminal));
  if (issuer.method == FiscalMethod::Verifactu)
    return new_app_error(errc::RUNTIME_STATE_INVALID, "fiscal runtime is not TicketBAI");
  VELMORA_ASSIGN_OR_RETURN(auto operation, fiscal_record_operation(*record));
  // The text is dereferenced and moved out just below, so NULL has to be ruled out first.
  if (!record->request_xml) return db_unavailable("request_xml is NULL");
  return std::optional<TicketbaiJob>(
      TicketbaiJob{std::move(issuer), std::move(*record->request_xml), record->fiscal_record_id, operation});
}

// Sends the job's file as it is for every method but Bizkaia, whose file goes in an LROE
// submission that also needs the fiscal year, the party and whether it is a cancellation.
TextResult<TicketbaiSubmissionResult> submit_ticketbai_job(const TicketbaiJob& job) {
  // Both submit calls dereference the pointer, and a default FiscalIssuer holds none.
  if (!job.issuer.certificate) return Failure{std::string("fiscal certificate is not loaded")};
  const bool production = job.issuer.environment == FiscalEnvironment::Production;
  if (job.issuer.method != FiscalMethod::TicketbaiBizkaia)
    return submit_ticketbai_file(job.issuer.method, production, *job.issuer.certificate, job.file, job.operation);
  // The year comes from the file itself, not from the clock, so a record sent after New Year keeps
  // the year it states.
  auto year = lroe_fiscal_year(job.file);
  if (!year) return Failure{std::move(year).error()};
  // Cancelling a correction counts as a cancellation just like cancelling the original.
  const bool cancellation =
      job.operation == FiscalOperation::Cancel || job.operation == FiscalOperation::CancelCorrection;
  return submit_lroe_file(production, *job.issuer.certificate, lroe_party(job.issuer), *year, job.file, cancellation);
}

// A person's names and epigrafe are there only when build_fiscal_issuer filled them; otherwise the
// issuer goes as a company under its issuer name.
LroeParty lroe_party(const FiscalIssuer& issuer) {
  if (const auto& person = issuer.bizkaia_individual)
    return LroeIndividual{issuer.issuer_tax_id, person->first_name, person->surname1, person->surname2,
                          person->epigrafe};
  return LroeCompany{issuer.issuer_tax_id, issuer.issuer_name};
}

namespace {

// The chain's latest attempt: its time and record.
struct LatestAttempt {
  std::string at;
  std::int64_t fiscal_record_id = 0;
  std::int64_t order_id = 0;
};

Result<std::optional<LatestAttempt>> read_latest_attempt(crud::CrudContext& ctx, const crud::RowQuery& query) {
  std::optional<LatestAttempt> out;
  const std::size_t columns[] = {col::last_attempt_at, col::fiscal_record_id, col::order_id};
  VELMORA_TRY(crud::query_columns_in_place(ctx, crud::record_table<FiscalRecord>(), query, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             if (row.is_null(0)) return {};
                                             // The ids are read before the time, because an error
                                             // about an unreadable time names the record by them.
                                             VELMORA_ASSIGN_OR_RETURN(auto id, row.integer(1));
                                             VELMORA_ASSIGN_OR_RETURN(auto order, row.integer(2));
                                             auto at = row.text(0);
                                             if (!at) {
                                               auto cell = crud::stored_cell_text(row.value(0));
                                               return unreadable_stored_field(
                                                   app_error_display(at.error()),
                                                   {fiscal_record_name(id, order), "last_attempt_at", cell.text,
                                                    cell.stored_class});
                                             }
                                             out = LatestAttempt{std::string(*at), id, order};
                                             return {};
                                           }));
  return out;
}

// The waiting time the latest answered attempt of `attempted` carries; the
// agency's default without one.
Result<std::uint64_t> answered_waiting_seconds(crud::CrudContext& ctx, const crud::RowQuery& attempted) {
  crud::RowQuery answered = attempted;
  // Sort order and limit are inherited from the attempted query, so this finds the newest attempt
  // that has one of these three answers, even if later attempts went unanswered.
  answered.filter = crud::filter::all(
      {attempted.filter, crud::filter::in({col::authority_status}, {{boost::json::value("Correcto")},
                                                                    {boost::json::value("AceptadoConErrores")},
                                                                    {boost::json::value("Incorrecto")}})});
  VELMORA_ASSIGN_OR_RETURN(auto answer, first_cell(ctx, answered, col::response_xml));
  // Covers both no answered attempt and an answer stored without its XML. XML that is there but
  // does not read is an error below, not the default.
  if (!answer.text) return kDefaultVerifactuWaitSeconds;
  auto read = read_verifactu_waiting_time(*answer.text);
  if (!read) return db_unavailable(std::move(read).error());
  return *read;
}

std::string chain_key(const db::TerminalContext& terminal, std::string_view environment) {
  std::string key;
  for (std::string_view part : {std::string_view(terminal.tax_id), std::string_view(terminal.store_type), environment,
                                std::string_view(terminal.location_name)}) {
    // The zero byte after each part keeps neighbouring parts apart: without it "ab" and "c" would
    // give the same key as "a" and "bc", and two chains would share one waiting time.
    key += part;
    key += '\0';
  }
  return key;
}

}  // namespace

// Adds the agency's waiting seconds to the chain's latest attempt and returns what is left of
// them. An attempt at 10:00:00 with 60 seconds gives 15,000 ms at 10:00:45 and 0 at 10:01:30.
// Without a memory the seconds are read from the stored answers on every call.
Result<std::chrono::milliseconds> verifactu_send_wait(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                      std::string_view environment, UtcDateTime now,
                                                      AgencyWaitMemory* memory) {
  using std::chrono::milliseconds;
  crud::RowQuery last;
  // The false turns the null test round, leaving only records that were attempted.
  last.filter = crud::filter::all({fiscal_chain_filter(FiscalMethod::Verifactu, environment, terminal.location_name),
                                   crud::filter::is_null(col::last_attempt_at, false)});
  // Records stamped with the same time are told apart by the higher id, so the latest attempt is
  // one definite record and the memory can be compared with it.
  last.sort = {crud::SortKey{.column = col::last_attempt_at, .direction = crud::Direction::Desc},
               crud::SortKey{.column = col::fiscal_record_id, .direction = crud::Direction::Desc}};
  last.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto attempt, read_latest_attempt(ctx, last));
  // A chain that was never attempted has nothing to wait for.
  if (!attempt) return milliseconds{0};

  // The answered attempts change only with a new attempt (the sender stamps
  // its records before their answer is written), so the time read for this
  // latest attempt holds until another is the latest.
  const std::string key = memory ? chain_key(terminal, environment) : std::string();
  std::optional<std::uint64_t> kept;
  if (memory) {
    std::lock_guard guard(memory->lock);
    auto it = memory->chains.find(key);
    // Time and id must both match: a retry of the same record changes the time, and another record
    // stamped at the same moment changes the id.
    if (it != memory->chains.end() && it->second.attempt_at == attempt->at &&
        it->second.attempt_id == attempt->fiscal_record_id)
      kept = it->second.seconds;
  }
  std::uint64_t seconds = 0;
  if (kept) {
    seconds = *kept;
  } else {
    // Runs without the lock. Two passes may read the same answer at once, and the later one simply
    // stores its entry over the other's.
    VELMORA_ASSIGN_OR_RETURN(seconds, answered_waiting_seconds(ctx, last));
    if (memory) {
      std::lock_guard guard(memory->lock);
      // Tested before the insert, so the map never holds more than kLimit chains. Clearing it
      // costs only another read of the stored answers.
      if (memory->chains.size() >= AgencyWaitMemory::kLimit) memory->chains.clear();
      memory->chains[key] = AgencyWaitMemory::Entry{attempt->at, attempt->fiscal_record_id, seconds};
    }
  }
  // Up to this bound the seconds still fit a signed 64-bit count after multiplication by 1000, and
  // the casts below cannot turn negative.
  if (seconds > 9223372036854775ull) return db_unavailable("invalid AEAT waiting time: " + std::to_string(seconds));
  auto attempted = read_timestamp_text(attempt->at);
  if (!attempted)
    return unreadable_stored_field(std::move(attempted).error(),
                                   {fiscal_record_name(attempt->fiscal_record_id, attempt->order_id), "last_attempt_at",
                                    attempt->at});
  // The room left up to the largest time is compared before the addition, because testing the sum
  // afterwards would come after the overflow.
  const auto limit = UtcDateTime::max() - *attempted;
  if (std::chrono::seconds(static_cast<std::int64_t>(seconds)) > limit)
    return db_unavailable("AEAT waiting time exceeds timestamp range");
  const UtcDateTime next = *attempted + std::chrono::seconds(static_cast<std::int64_t>(seconds));
  const auto wait = std::chrono::duration_cast<milliseconds>(next - now);
  // A moment already past gives 0, so callers never see a negative wait.
  return wait.count() > 0 ? wait : milliseconds{0};
}

// After this the next wait of every chain is read from the stored answers again. A null memory is
// accepted and does nothing.
void forget_agency_waits(AgencyWaitMemory* memory) {
  if (!memory) return;
  std::lock_guard guard(memory->lock);
  memory->chains.clear();
}

// Looks only at the head of each location's queue, since that is the record a send takes first. A
// location appears in the result only when its head carries a transport failure.
Result<FiscalSendFailures> fiscal_send_failures(crud::CrudContext& ctx, const std::set<std::string>& locations) {
  FiscalSendFailures out;
  if (locations.empty()) return out;
  VELMORA_ASSIGN_OR_RETURN(out.mode, read_fiscal_mode(ctx));
  if (!out.mode) return out;
  const std::string environment(fiscal_environment_text(out.mode->environment));
  for (const auto& location : locations) {
    VELMORA_ASSIGN_OR_RETURN(auto first, first_fiscal_record(ctx, fiscal_queue_filter(method_of(*out.mode), environment,
                                                                                      location, FiscalStatus::Pending)));
    if (!first) continue;
    if (auto at = last_send_failure_time(*first)) out.failed.emplace(location, std::move(*at));
  }
  return out;
}

// True for every pending record of the current method and environment at a failed location, not
// just for the one that was tried: if record 7 at the head failed, records 8 and 9 behind it count
// as well.
bool is_fiscal_send_failed(const FiscalSendFailures& failures, const FiscalRecord& record) {
  if (!failures.mode || record.status != "pending") return false;
  const FiscalMethod method = method_of(*failures.mode);
  return record.provider == method_provider(method) && record.authority == method_authority(method) &&
         record.environment == fiscal_environment_text(failures.mode->environment) &&
         failures.failed.contains(record.location_name);
}

// Reports how many records wait, since when, and how many orders stand rejected. Without a fiscal
// mode the summary stays at its defaults.
Result<FiscalPendingSummary> fiscal_pending_summary(crud::CrudContext& ctx, const db::TerminalContext& terminal) {
  FiscalPendingSummary out;
  VELMORA_ASSIGN_OR_RETURN(auto mode, read_fiscal_mode(ctx));
  if (!mode) return out;
  const FiscalMethod method = method_of(*mode);
  const std::string environment(fiscal_environment_text(mode->environment));
  const std::string& location = terminal.location_name;

  const auto pending = fiscal_queue_filter(method, environment, location, FiscalStatus::Pending);
  VELMORA_ASSIGN_OR_RETURN(out.pending_count, crud::count_rows(ctx, crud::record_table<FiscalRecord>(), pending));
  // The head of the queue gives both the waiting-since time and the last failure, so the two
  // describe the same record.
  VELMORA_ASSIGN_OR_RETURN(auto oldest, first_fiscal_record(ctx, pending));
  if (oldest) {
    out.pending_since = oldest->created_at;
    out.last_send_failed_at = last_send_failure_time(*oldest);
  }

  // An order stands rejected when its decisive record, the greatest of all
  // its records at the location by (cancellation kind, id), is a rejected
  // record of the chain. Each order's decisive record is the last entry of
  // idx_fiscal_records_order_rank, whose ranking expression is this one.
  crud::RowRanking decisive;
  // A cancelling record outranks any other of its order, whatever the ids. If record 5 was
  // rejected and cancellation 8 was not, record 8 decides and the order is not counted; if 8 is
  // rejected, it is.
  decisive.conditions = {crud::filter::any(
      {crud::filter::eq(col::operation_type, boost::json::value(fiscal_operation_text(FiscalOperation::Cancel))),
       crud::filter::eq(col::operation_type,
                        boost::json::value(fiscal_operation_text(FiscalOperation::CancelCorrection)))})};
  decisive.columns = {col::fiscal_record_id};
  VELMORA_ASSIGN_OR_RETURN(
      auto rejected,
      crud::count_group_leaders(ctx, crud::record_table<FiscalRecord>(),
                                fiscal_queue_filter(method, environment, location, FiscalStatus::Error),
                                {col::location_name, col::order_id}, decisive, col::fiscal_record_id, col::created_at));
  out.rejected_count = rejected.count;
  // The date is looked at only when something was counted; a value that is not text is then an
  // error and not a missing date.
  if (out.rejected_count > 0) {
    const auto* created = std::get_if<std::string>(&rejected.value);
    if (!created) return db_unavailable("fiscal record columns are not of their types");
    out.rejected_since = *created;
  }
  return out;
}

namespace {

// Has no location, unlike fiscal_queue_filter: a change of method concerns the pending records of
// all locations.
crud::FilterNode pending_of_mode(const FiscalMode& mode) {
  const FiscalMethod method = method_of(mode);
  return crud::filter::all(
      {crud::filter::eq(col::provider, boost::json::value(method_provider(method))),
       crud::filter::eq(col::authority, boost::json::value(method_authority(method))),
       crud::filter::eq(col::environment, boost::json::value(fiscal_environment_text(mode.environment))),
       crud::filter::eq(col::status, boost::json::value("pending"))});
}

}  // namespace

// Allows or refuses new values for provider and environment, where none means the setting is not
// touched. With 3 records pending, a real change is a CONFLICT in production and only a logged
// warning in the test environment.
Result<void> check_fiscal_method_change(crud::CrudContext& ctx, const std::optional<std::string>& provider,
                                        const std::optional<std::string>& environment) {
  auto read = read_fiscal_mode(ctx);
  // A stored method that does not read has no chain in force: the update mends it.
  if (!read && read.error().code == errc::RUNTIME_STATE_INVALID) return {};
  // Any other read error still stops the change here.
  VELMORA_ASSIGN_OR_RETURN(auto mode, std::move(read));
  if (!mode) return {};
  // Compared with the stored values, so saving the same provider again is no change and passes
  // even with records pending.
  const bool provider_changes = provider && *provider != json::codec<FiscalProviderSetting>::text(mode->provider);
  const bool environment_changes = environment && *environment != fiscal_environment_text(mode->environment);
  if (!provider_changes && !environment_changes) return {};
  VELMORA_ASSIGN_OR_RETURN(auto pending,
                           crud::count_rows(ctx, crud::record_table<FiscalRecord>(), pending_of_mode(*mode)));
  // With nothing waiting, no record is left behind in the old chain.
  if (pending == 0) return {};
  // The environment tested is the one in force, not the requested one, so moving from production
  // to test is refused too.
  if (mode->environment == FiscalEnvironment::Production)
    return new_app_error(errc::CONFLICT, fmt::format("fiscal records are still pending for the current fiscal method: "
                                                     "{} waiting for {}",
                                                     pending, fiscal_method_name(method_of(*mode))));
  logging::warn("velmora_pos_backend::runtime::fiscal", "fiscal records of the test method left pending",
                {{"pending", std::to_string(pending)}});
  return {};
}

Result<std::vector<std::string>> locations_with_pending_records(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto mode, read_fiscal_mode(ctx));
  std::vector<std::string> out;
  if (!mode) return out;
  crud::RowQuery query;
  query.filter = pending_of_mode(*mode);
  // The order of reading does not matter, because the set below sorts the names.
  query.storage_order = true;
  std::set<std::string> locations;
  VELMORA_ASSIGN_OR_RETURN(auto records, query_named_fiscal_records(ctx, query));
  // The set drops repeats, so each location is returned once, in name order. Moving the name out
  // is fine because the records are not used again.
  for (auto& r : records) locations.insert(std::move(r.location_name));
  return std::vector<std::string>(locations.begin(), locations.end());
}

}  // namespace velmora::fiscal
