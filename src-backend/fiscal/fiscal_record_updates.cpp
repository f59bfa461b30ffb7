/*
 * Writes the progress of a submission onto stored fiscal records: the attempt time, a transport
 * error, the agency's answer, or the reason a record cannot be sent. Batch-wide values go out as
 * one update over a list of ids, while answers are written record by record through write_answer,
 * which both the Verifactu and the TicketBAI functions share. Nothing here commits, so the
 * caller's transaction decides whether the writes last.
 */
#include "fiscal/fiscal_record_updates.hpp"

#include <map>

#include "base/error_catalogue.hpp"
#include "tables/statement.hpp"

namespace velmora::fiscal {
namespace {

namespace col = rows::fiscal_records_col;

// Builds an IN filter on a single column, so each id becomes a tuple of one value. Callers return
// early on an empty list and never pass one here.
crud::FilterNode ids_filter(const std::vector<std::int64_t>& ids) {
  std::vector<std::vector<boost::json::value>> tuples;
  tuples.reserve(ids.size());
  for (auto id : ids) tuples.push_back({boost::json::value(id)});
  return crud::filter::in({col::fiscal_record_id}, std::move(tuples));
}

// Replaces the final "Z" of the whole-second text with milliseconds and a new "Z": 45 ms past the
// second gives ".045Z".
std::string attempt_time_text(UtcDateTime now) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now);
  std::string base = timestamp_to_utc_z_seconds(now);  // "...:SSZ"
  base.pop_back();
  // The remainder is negative for times before 1970, so 1000 is added and reduced again: -1
  // becomes 999, and 45 stays 45.
  const auto fraction = (ms.time_since_epoch().count() % 1000 + 1000) % 1000;
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%03lldZ", static_cast<long long>(fraction));
  return base + buf;
}

}  // namespace

// Keeps the order of the items and any repeated id.
std::vector<std::int64_t> submission_ids(const std::vector<VerifactuSubmissionItem>& items) {
  std::vector<std::int64_t> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.fiscal_record_id);
  return ids;
}

Result<void> stamp_fiscal_records_attempt(crud::CrudContext& ctx, const std::vector<std::int64_t>& ids,
                                          UtcDateTime now) {
  if (ids.empty()) return {};
  rows::fiscal_records_Patch patch;
  patch.last_attempt_at = std::optional<std::string>(attempt_time_text(now));
  VELMORA_TRY(rows::update_fiscal_records_rows(ctx, ids_filter(ids), std::move(patch)));
  return {};
}

Result<void> stamp_fiscal_records_attempt_apart(crud::CrudContext& ctx, const std::vector<std::int64_t>& ids,
                                                UtcDateTime now) {
  if (ids.empty()) return {};
  const auto run = [&](std::string_view sql) -> Result<void> {
    VELMORA_TRY(crud::query_all(ctx.db, sql, {}));
    return {};
  };
  // If the savepoint cannot be opened, the function returns here and no stamp is tried.
  VELMORA_TRY(run("SAVEPOINT \"attempt_stamp\""));
  auto stamped = stamp_fiscal_records_attempt(ctx, ids, now);
  if (!stamped) {
    // A transaction the connection rolled back whole leaves no savepoint to undo to.
    if (crud::in_transaction(ctx.db)) (void)run("ROLLBACK TO \"attempt_stamp\"");
  }
  // ROLLBACK TO undoes the work but leaves the savepoint open, so the release is needed after a
  // failed stamp as well. The failure itself is still returned below, so the caller learns of it.
  if (crud::in_transaction(ctx.db)) VELMORA_TRY(run("RELEASE \"attempt_stamp\""));
  return stamped;
}

Result<void> patch_fiscal_records_batch(crud::CrudContext& ctx, const std::vector<std::int64_t>& ids,
                                        const std::optional<std::string>& text) {
  if (ids.empty()) return {};
  rows::fiscal_records_Patch patch;
  // An empty `text` is written as NULL and so clears an earlier message; it does not mean "leave
  // the column alone".
  patch.last_transport_error_message = text;
  VELMORA_TRY(rows::update_fiscal_records_rows(ctx, ids_filter(ids), std::move(patch)));
  return {};
}

namespace {

// The answer's columns; completed_at only for an accepted record.
Result<void> write_answer(crud::CrudContext& ctx, std::int64_t fiscal_record_id, FiscalStatus status,
                          const std::string& authority_status, const std::optional<std::string>& authority_error_code,
                          const std::optional<std::string>& error_message, const std::string& response_xml,
                          UtcDateTime now) {
  rows::fiscal_records_Patch patch;
  patch.status = std::string(json::codec<FiscalStatus>::text(status));
  patch.authority_status = std::optional<std::string>(authority_status);
  patch.authority_error_code = authority_error_code;
  patch.error_message = error_message;
  patch.response_xml = std::optional<std::string>(response_xml);
  // An answer arrived, so a transport error kept from an earlier attempt no longer applies and is
  // set to NULL.
  patch.last_transport_error_message = std::optional<std::string>{};
  if (status == FiscalStatus::Completed)
    patch.completed_at = std::optional<std::string>(timestamp_to_sqlite_datetime(now));
  // By its id, without reading the row back: a batch's answers write one row each.
  VELMORA_TRY(rows::update_fiscal_records_rows(
      ctx, crud::filter::eq(col::fiscal_record_id, boost::json::value(fiscal_record_id)), std::move(patch)));
  return {};
}

}  // namespace

Result<void> apply_verifactu_result(crud::CrudContext& ctx, std::int64_t fiscal_record_id,
                                    const VerifactuResultLine& line, UtcDateTime now) {
  return write_answer(ctx, fiscal_record_id, line.status, line.authority_status, line.authority_error_code,
                      line.error_message, line.response_xml, now);
}

Result<void> apply_ticketbai_result(crud::CrudContext& ctx, std::int64_t fiscal_record_id,
                                    const TicketbaiSubmissionResult& result, UtcDateTime now) {
  return write_answer(ctx, fiscal_record_id, result.status, result.authority_status, result.authority_error_code,
                      result.error_message, result.response_xml, now);
}

Result<void> apply_verifactu_results(crud::CrudContext& ctx, const std::vector<VerifactuSubmissionItem>& items,
                                     const std::vector<VerifactuResultLine>& lines, UtcDateTime now) {
  // A single line that does carry an invoice number is not a fault for the whole batch and goes
  // through the matching below.
  if (lines.size() == 1 && !lines.front().invoice_number) {
    for (const auto& item : items) VELMORA_TRY(apply_verifactu_result(ctx, item.fiscal_record_id, lines.front(), now));
    return {};
  }
  // The flag is part of the key because one batch can hold both the issue and the cancellation of
  // an invoice: A-7 then appears as (A-7, false) and (A-7, true). The values point into `lines`.
  std::map<std::pair<std::string, bool>, const VerifactuResultLine*> by_key;
  for (const auto& line : lines)
    by_key.emplace(std::pair(line.invoice_number.value_or(""), is_cancellation_kind(line.operation)), &line);
  // emplace drops a repeated key, so two lines for the same key leave one entry and fail the first
  // comparison. The second catches a reply with more or fewer answers than items. Both run before
  // any row is written.
  if (by_key.size() != lines.size() || by_key.size() != items.size())
    return new_app_error(errc::RUNTIME_STATE_INVALID, "AEAT results do not match the sent fiscal records");
  for (const auto& item : items) {
    auto it = by_key.find({item.fiscal_identifier, item.cancellation});
    // Equal counts do not prove equal keys, so each item is still looked up. Answers for earlier
    // items are already written when this fails; undoing them is up to the caller.
    if (it == by_key.end())
      return new_app_error(errc::RUNTIME_STATE_INVALID, "AEAT result missing for " + item.fiscal_identifier);
    VELMORA_TRY(apply_verifactu_result(ctx, item.fiscal_record_id, *it->second, now));
  }
  return {};
}

Result<void> mark_fiscal_records_unsendable(crud::CrudContext& ctx, const std::vector<UnsendableRecord>& records) {
  // Updated one at a time because each record has its own detail; the first failed update stops
  // the loop.
  for (const auto& record : records) {
    rows::fiscal_records_Patch patch;
    patch.status = std::string("error");
    patch.error_message = std::optional<std::string>("fiscal record cannot be sent: " + record.detail);
    VELMORA_TRY(rows::update_fiscal_records_row(ctx, rows::fiscal_records_Key{record.fiscal_record_id}, std::move(patch)));
  }
  return {};
}

}  // namespace velmora::fiscal
