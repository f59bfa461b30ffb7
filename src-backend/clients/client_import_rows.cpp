/*
 * Keeps the rows of a client import in a staging database, where they can be checked, counted and
 * paged. Payloads go in through fill_columns and come back through decode, which turns the stored
 * status and field texts into enums again. Removing a row only marks it, so listing and counting
 * start from the live filter; most of that runs through count_where and read_segment, which the
 * summary and the page combine. Beside the rows stand the removed-duplicates metric and the
 * identities seen so far, cleared by two separate calls. Errors of the table layer are turned into
 * texts before they are returned.
 */
#include "clients/client_import_rows.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "fiscal/tax_id.hpp"
#include "imports/rows/clients.hpp"
#include "imports/staging_schema.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"

namespace velmora::clients {
namespace {

namespace rc = import_rows::clients;
namespace f = crud::filter;

// Key of the one summary_metrics row used here; reading, updating and inserting must share it, or
// the count would be split over two rows.
constexpr std::string_view kRemovedDuplicates = "removed_duplicates";
// Given both for an id that was never staged and, where the removed mark is checked, for a removed
// row, so a caller cannot tell the two apart.
constexpr std::string_view kNoRow = "import row does not exist";

std::string text_of(const AppError& e) { return app_error_display(e); }

// The name must be a table of the client staging set, as it is looked up there and not in the main
// database.
const crud::SchemaTable& table(const char* name) {
  return imports::staging_table(imports::StagingTables::Clients, name);
}

// These texts are what the status column holds and what the filters compare with, so they must
// stay in step with status_from_text. The return after the switch covers a value outside the three
// enumerators.
std::string_view status_text(ImportRowStatus s) {
  switch (s) {
    case ImportRowStatus::New: return "new";
    case ImportRowStatus::Changed: return "changed";
    case ImportRowStatus::Issue: return "issue";
  }
  return "new";
}

// Matches exactly, case included; an empty result lets decode refuse the row instead of guessing a
// status.
std::optional<ImportRowStatus> status_from_text(std::string_view text) {
  if (text == "new") return ImportRowStatus::New;
  if (text == "changed") return ImportRowStatus::Changed;
  if (text == "issue") return ImportRowStatus::Issue;
  return std::nullopt;
}

// A removed row stays in the table with removed set to 1 until the staging is cleared, so a query
// over rows has to include this filter to leave it out.
crud::FilterNode live() { return f::eq(rc::rows_col::removed, 0); }

// Wraps the optional as a value that is set even when it is empty. In a patch this writes an empty
// column over the old content, where a column that is not set at all is left as it was.
template <class T>
crud::Tristate<T> tri(const std::optional<T>& v) {
  return crud::Tristate<T>(std::in_place, v);
}

// The columns of the record, all of them, from the row.
template <class R>
void fill_columns(R& out, const ClientImportRowPayload& row) {
  out.status = std::string(status_text(row.status));
  out.issue_reason = tri(row.issue_reason);
  std::optional<std::string> field;
  if (row.issue_field) field = std::string(client_import_field_name(*row.issue_field));
  out.issue_field = tri(field);
  out.client_id = tri(row.client_id);
  out.phone = tri(row.phone);
  out.client_tax_id = tri(row.client_tax_id);
  out.client_name = tri(row.client_name);
  out.email = tri(row.email);
  out.client_city = tri(row.client_city);
  out.client_address = tri(row.client_address);
  out.client_postal_code = tri(row.client_postal_code);
  out.description = tri(row.description);
  const auto& s = row.source;
  out.source_phone = tri(s.phone);
  out.source_client_tax_id = tri(s.client_tax_id);
  out.source_client_name = tri(s.client_name);
  out.source_email = tri(s.email);
  out.source_client_city = tri(s.client_city);
  out.source_client_address = tri(s.client_address);
  out.source_client_postal_code = tri(s.client_postal_code);
  out.source_description = tri(s.description);
  // Without a matched client all four existing columns are written empty, which also wipes the
  // match of an earlier store. The pointer only borrows from row.
  const auto* e = row.existing ? &*row.existing : nullptr;
  out.existing_client_id = tri(e ? std::optional<std::int64_t>(e->client_id) : std::nullopt);
  out.existing_phone = tri(e ? e->phone : std::nullopt);
  out.existing_client_tax_id = tri(e ? e->client_tax_id : std::nullopt);
  out.existing_client_name = tri(e ? e->client_name : std::nullopt);
}

// Reverses fill_columns and consumes the record. A status or issue field text that does not parse
// fails the row, so a payload never carries a value that the enums do not know.
TextResult<ClientImportRowPayload> decode(rc::rows_Row&& r) {
  ClientImportRowPayload row;
  row.import_row_id = std::move(r.import_row_id);
  row.raw_row_index = r.raw_row_index;
  auto status = status_from_text(r.status);
  if (!status) return Failure{std::string("import row status is invalid")};
  row.status = *status;
  row.issue_reason = std::move(r.issue_reason);
  if (r.issue_field) {
    auto field = parse_client_import_field(*r.issue_field);
    if (!field) return Failure{std::string("import row issue_field is invalid")};
    row.issue_field = *field;
  }
  row.client_id = r.client_id;
  row.phone = std::move(r.phone);
  row.client_tax_id = std::move(r.client_tax_id);
  row.client_name = std::move(r.client_name);
  row.email = std::move(r.email);
  row.client_city = std::move(r.client_city);
  row.client_address = std::move(r.client_address);
  row.client_postal_code = std::move(r.client_postal_code);
  row.description = std::move(r.description);
  row.source = ClientImportSourcePayload{std::move(r.source_phone),       std::move(r.source_client_tax_id),
                                         std::move(r.source_client_name), std::move(r.source_email),
                                         std::move(r.source_client_city), std::move(r.source_client_address),
                                         std::move(r.source_client_postal_code), std::move(r.source_description)};
  // The id column tells whether there was a matched client: without it the other three existing
  // columns are ignored, and with it they may each still be empty.
  if (r.existing_client_id) {
    row.existing = ClientImportExistingPayload{*r.existing_client_id, std::move(r.existing_phone),
                                               std::move(r.existing_client_tax_id), std::move(r.existing_client_name)};
  }
  return row;
}

// One row that cannot be decoded fails the whole batch; no partial list is returned.
TextResult<std::vector<ClientImportRowPayload>> decode_all(std::vector<rc::rows_Row>&& stored) {
  std::vector<ClientImportRowPayload> rows;
  rows.reserve(stored.size());
  for (auto& r : stored) {
    VELMORA_ASSIGN_OR_RETURN(auto row, decode(std::move(r)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Without a status this selects every live row. The page and its total both use it, so the number
// of pages agrees with the rows that can be read.
crud::FilterNode status_filter(std::optional<ImportRowStatus> status) {
  std::vector<crud::FilterNode> parts{live()};
  if (status) parts.push_back(f::eq(rc::rows_col::status, boost::json::string(status_text(*status))));
  return f::all(std::move(parts));
}

TextResult<std::int64_t> count_where(crud::CrudContext& staging, const crud::FilterNode& filter) {
  auto n = crud::count_rows(staging, table("rows"), filter);
  if (!n) return Failure{text_of(n.error())};
  return *n;
}

// Live rows of the filter in file order, from `offset` on, at most `limit`.
TextResult<std::vector<ClientImportRowPayload>> read_segment(crud::CrudContext& staging, crud::FilterNode filter,
                                                             std::int64_t offset, std::int64_t limit) {
  crud::RowQuery query;
  query.filter = std::move(filter);
  // File order comes from this sort, not from storage order. Offsets and index cursors rely on
  // each row having its own raw_row_index, as rows that share one have no fixed order among
  // themselves.
  query.sort = {crud::SortKey{rc::rows_col::raw_row_index}};
  // The limit is narrowed to 32 bits and the offset made unsigned, so callers must pass a limit
  // that fits and an offset that is not negative.
  query.limit = static_cast<std::uint32_t>(limit);
  query.offset = static_cast<std::uint64_t>(offset);
  auto stored = rc::query_rows_rows(staging, query);
  if (!stored) return Failure{text_of(stored.error())};
  return decode_all(std::move(*stored));
}

}  // namespace

std::string_view client_import_field_name(ClientImportField field) {
  // Indexed by the numeric value of the enum, so the order here must follow the enumerators, and a
  // new field needs its name at the matching place. The names are also stored in issue_field, so
  // renaming one makes rows staged earlier fail in decode.
  static constexpr std::string_view names[] = {"phone",       "client_tax_id",  "client_name",        "email",
                                               "client_city", "client_address", "client_postal_code", "description"};
  return names[static_cast<std::size_t>(field)];
}

// Searches the names of kClientImportFields, so a field missing from that list could be written
// but not read back.
std::optional<ClientImportField> parse_client_import_field(std::string_view name) {
  for (auto field : kClientImportFields) {
    if (client_import_field_name(field) == name) return field;
  }
  return std::nullopt;
}

std::vector<ImportIssueRepairAction> client_import_allowed_actions(ClientImportField field) {
  using A = ImportIssueRepairAction;
  // A client name may be replaced but not emptied, so SetEmpty is left out for it.
  if (field == ClientImportField::ClientName) return {A::SetValue, A::DeleteRows};
  return {A::SetValue, A::SetEmpty, A::DeleteRows};
}

TextResult<void> insert_client_import_row(crud::CrudContext& staging, const ClientImportRowPayload& row) {
  rc::rows_Changes changes;
  changes.import_row_id = row.import_row_id;
  changes.raw_row_index = row.raw_row_index;
  fill_columns(changes, row);
  // Set here because fill_columns does not touch it, and the live filter looks for exactly 0.
  changes.removed = 0;
  auto inserted = rc::insert_rows_row(staging, std::move(changes));
  if (!inserted) return Failure{text_of(inserted.error())};
  return {};
}

// Replaces every column that fill_columns covers, so the payload has to be complete: a field left
// empty in it is emptied in the table. The row is found by its key alone, and the removed mark is
// not part of the patch, so storing does not bring a removed row back.
TextResult<void> store_client_import_row(crud::CrudContext& staging, const ClientImportRowPayload& row) {
  rc::rows_Patch patch;
  patch.raw_row_index = row.raw_row_index;
  fill_columns(patch, row);
  auto updated = rc::update_rows_row(staging, rc::rows_Key{row.import_row_id}, std::move(patch));
  if (!updated) return Failure{text_of(updated.error())};
  // The update can succeed without finding a row; that is reported as a failure of its own.
  if (!*updated) return Failure{std::string(kNoRow)};
  return {};
}

TextResult<ClientImportRowPayload> get_client_import_row(crud::CrudContext& staging, std::string_view import_row_id) {
  auto stored = rc::get_rows_row(staging, rc::rows_Key{std::string(import_row_id)});
  if (!stored) return Failure{text_of(stored.error())};
  // The lookup by key does not know the removed mark, so it is checked here by hand.
  if (!*stored || (*stored)->removed != 0) return Failure{std::string(kNoRow)};
  return decode(std::move(**stored));
}

TextResult<void> set_client_import_row_removed(crud::CrudContext& staging, std::string_view import_row_id) {
  rc::rows_Patch patch;
  patch.removed = 1;
  // Updates through a filter instead of the key so that the live condition applies: removing the
  // same row twice succeeds once, then matches 0 rows and fails.
  auto n = rc::update_rows_rows(
      staging, f::all({f::eq(rc::rows_col::import_row_id, boost::json::string(import_row_id)), live()}),
      std::move(patch));
  if (!n) return Failure{text_of(n.error())};
  if (*n == 0) return Failure{std::string(kNoRow)};
  return {};
}

// To walk the rows, pass the raw_row_index of the last row received as the next `after`; an empty
// result ends the walk. With rows 1, 2, 5 and 9 and a limit of 2, after 0 gives 1 and 2, and after
// 2 gives 5 and 9. Rows removed or repaired between calls do not shift the next page, as they
// would with an offset.
TextResult<std::vector<ClientImportRowPayload>> load_client_import_rows_after(crud::CrudContext& staging,
                                                                              std::int64_t after, std::size_t limit,
                                                                              std::optional<ClientImportField> issue_on) {
  std::vector<crud::FilterNode> parts{live(), f::compare(rc::rows_col::raw_row_index, crud::CompareOp::Gt, after)};
  if (issue_on) {
    parts.push_back(f::eq(rc::rows_col::status, "issue"));
    parts.push_back(f::eq(rc::rows_col::issue_field, boost::json::string(client_import_field_name(*issue_on))));
  }
  return read_segment(staging, f::all(std::move(parts)), 0, static_cast<std::int64_t>(limit));
}

TextResult<std::vector<std::string>> load_client_import_row_ids(crud::CrudContext& staging) {
  crud::RowQuery query;
  query.filter = live();
  query.sort = {crud::SortKey{rc::rows_col::raw_row_index}};
  // Reads the id column alone, so the other columns are not decoded and a row with an invalid
  // status still appears in the list.
  const std::array<std::size_t, 1> columns{rc::rows_col::import_row_id};
  std::vector<std::string> ids;
  auto read = crud::query_columns_in_place(staging, table("rows"), query, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             // Position 0 counts within the selected columns, not
                                             // within the table.
                                             VELMORA_ASSIGN_OR_RETURN(auto id, row.text(0));
                                             ids.emplace_back(id);
                                             return {};
                                           });
  if (!read) return Failure{text_of(read.error())};
  return ids;
}

// Each piece is sorted on its own, so the whole result is in file order when the ids come in file
// order, as load_client_import_row_ids returns them. Ids that are unknown or removed are left out
// without an error, so the result can be shorter than the list.
TextResult<std::vector<ClientImportRowPayload>> load_client_import_rows_of(crud::CrudContext& staging,
                                                                           std::span<const std::string> ids) {
  // Pieces of at most 256 ids keep the plain IN list, one key seek per id.
  constexpr std::size_t kPiece = 256;
  std::vector<ClientImportRowPayload> out;
  out.reserve(ids.size());
  // 600 ids make three queries, of 256, 256 and 88 ids.
  for (std::size_t start = 0; start < ids.size(); start += kPiece) {
    std::vector<std::vector<boost::json::value>> tuples;
    for (std::size_t i = start; i < std::min(ids.size(), start + kPiece); ++i) {
      tuples.push_back({boost::json::string(ids[i])});
    }
    // The id is the key, so a piece yields at most one row per id and the limit of kPiece cuts
    // nothing off.
    VELMORA_ASSIGN_OR_RETURN(
        auto rows, read_segment(staging, f::all({live(), f::in({rc::rows_col::import_row_id}, std::move(tuples))}), 0,
                                static_cast<std::int64_t>(kPiece)));
    for (auto& row : rows) out.push_back(std::move(row));
  }
  return out;
}

TextResult<std::int64_t> count_client_import_rows(crud::CrudContext& staging, std::optional<ImportRowStatus> status) {
  return count_where(staging, status_filter(status));
}

// Leaves the seen identities alone; they have their own clear. If the second delete fails the rows
// are already deleted, so undoing that is up to the transaction of the caller.
TextResult<void> clear_client_import_staging(crud::CrudContext& staging) {
  for (const char* name : {"rows", "summary_metrics"}) {
    auto removed = crud::delete_rows(staging, table(name), f::all());
    if (!removed) return Failure{text_of(removed.error())};
  }
  return {};
}

// Has to run before a new pass over the same source rows, or each row with an identity would count
// as a repeat of itself.
TextResult<void> clear_client_import_seen_identities(crud::CrudContext& staging) {
  auto removed = crud::delete_rows(staging, table("client_import_seen_identity"), f::all());
  if (!removed) return Failure{text_of(removed.error())};
  return {};
}

// Asking also records, so call it once per source row. The phone decides alone when there is one,
// and the tax id of that row is not recorded: after a row with phone and tax id, a row with just
// the same tax id still counts as new.
TextResult<bool> check_client_import_identity(crud::CrudContext& staging, const ClientImportSourcePayload& source) {
  std::string identity;
  if (source.phone) {
    identity = "phone:" + *source.phone;
  } else {
    // Normalising makes different spellings of one tax id meet in the same key.
    auto tax_id = fiscal::normalize_optional_tax_id(
        source.client_tax_id ? std::optional<std::string_view>(*source.client_tax_id) : std::nullopt);
    // A missing or invalid tax id gives no identity, so such rows are never repeats of each other
    // and nothing is stored for them.
    if (!tax_id || !*tax_id) return false;
    identity = "tax_id:" + **tax_id;
  }
  auto seen = rc::get_client_import_seen_identity_row(staging, rc::client_import_seen_identity_Key{identity});
  if (!seen) return Failure{text_of(seen.error())};
  if (*seen) return true;
  auto inserted =
      rc::insert_client_import_seen_identity_row(staging, rc::client_import_seen_identity_Changes{std::move(identity)});
  if (!inserted) return Failure{text_of(inserted.error())};
  return false;
}

TextResult<std::int64_t> read_removed_duplicates(crud::CrudContext& staging) {
  auto stored = rc::get_summary_metrics_row(staging, rc::summary_metrics_Key{std::string(kRemovedDuplicates)});
  if (!stored) return Failure{text_of(stored.error())};
  // No metric row means nothing has been counted since the last clear, which reads as 0.
  return *stored ? (*stored)->value : 0;
}

TextResult<void> write_removed_duplicates(crud::CrudContext& staging, std::int64_t count) {
  rc::summary_metrics_Patch patch;
  patch.value = count;
  // Updates first and inserts only when there was no row to update, as on the first write after a
  // clear.
  auto updated =
      rc::update_summary_metrics_row(staging, rc::summary_metrics_Key{std::string(kRemovedDuplicates)}, patch);
  if (!updated) return Failure{text_of(updated.error())};
  if (*updated) return {};
  auto inserted =
      rc::insert_summary_metrics_row(staging, rc::summary_metrics_Changes{std::string(kRemovedDuplicates), count});
  if (!inserted) return Failure{text_of(inserted.error())};
  return {};
}

TextResult<void> add_removed_duplicates(crud::CrudContext& staging, std::int64_t count) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_removed_duplicates(staging));
  // Compares before adding, because signed overflow is undefined. With stored at max - 2 and a
  // count of 3, stored exceeds max - 3 and the call fails. The test on count comes first because
  // max - count would itself overflow for a negative one.
  if (count > 0 && stored > std::numeric_limits<std::int64_t>::max() - count) {
    return Failure{std::string("import duplicate count overflow")};
  }
  return write_removed_duplicates(staging, stored + count);
}

// Runs one count per field and lists only fields with live issue rows, each with the actions
// allowed for it.
TextResult<std::vector<ClientImportIssueFieldSummaryPayload>> summarize_client_import_issue_fields(
    crud::CrudContext& staging) {
  std::vector<ClientImportIssueFieldSummaryPayload> out;
  for (auto field : kClientImportFields) {
    VELMORA_ASSIGN_OR_RETURN(
        auto n, count_where(staging, f::all({live(), f::eq(rc::rows_col::status, "issue"),
                                             f::eq(rc::rows_col::issue_field,
                                                   boost::json::string(client_import_field_name(field)))})));
    if (n > 0) out.push_back({field, n, client_import_allowed_actions(field)});
  }
  // Largest count first, equal counts by name: client_name 5, phone 3 and email 3 come out as
  // client_name, email, phone.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.count != b.count) return a.count > b.count;
    return client_import_field_name(a.field) < client_import_field_name(b.field);
  });
  return out;
}

// The first four counts cover live rows. removed_duplicates comes from the stored metric and is
// not part of the total.
TextResult<ClientImportSummaryPayload> summarize_client_import_rows(crud::CrudContext& staging) {
  ClientImportSummaryPayload s;
  VELMORA_ASSIGN_OR_RETURN(s.total, count_client_import_rows(staging, std::nullopt));
  VELMORA_ASSIGN_OR_RETURN(s.new_, count_client_import_rows(staging, ImportRowStatus::New));
  VELMORA_ASSIGN_OR_RETURN(s.changed, count_client_import_rows(staging, ImportRowStatus::Changed));
  VELMORA_ASSIGN_OR_RETURN(s.issue, count_client_import_rows(staging, ImportRowStatus::Issue));
  VELMORA_ASSIGN_OR_RETURN(s.removed_duplicates, read_removed_duplicates(staging));
  VELMORA_ASSIGN_OR_RETURN(s.issue_fields, summarize_client_import_issue_fields(staging));
  return s;
}

TextResult<ClientImportPagePayload> read_client_import_page(crud::CrudContext& staging,
                                                            std::optional<std::int64_t> page,
                                                            std::optional<std::int64_t> page_size,
                                                            std::optional<ImportRowStatus> status) {
  const std::int64_t requested = page.value_or(1);
  if (requested < 1) return Failure{std::string("page must be a positive integer")};
  const std::int64_t size = page_size.value_or(500);
  if (size < 1 || size > 500) return Failure{std::string("page_size must be between 1 and 500")};
  VELMORA_ASSIGN_OR_RETURN(auto total, count_client_import_rows(staging, status));
  // Rounds up: 13 rows at 5 per page make (13 + 4) / 5 = 3 pages. Without rows there are 0 pages,
  // yet page 1 is shown.
  const std::int64_t pages = total == 0 ? 0 : (total + size - 1) / size;
  // A request past the end is lowered to the last page, so page 9 of 3 answers page 3, and the
  // pagination reports 3.
  const std::int64_t shown = total == 0 ? 1 : std::min(requested, std::max<std::int64_t>(pages, 1));

  std::vector<crud::FilterNode> segments;
  if (status) {
    segments.push_back(status_filter(status));
  } else {
    segments.push_back(status_filter(ImportRowStatus::Issue));
    // The complement of the issue segment, so each live row falls in exactly one of the two and
    // they add up to the total.
    segments.push_back(f::all({live(), f::compare(rc::rows_col::status, crud::CompareOp::IsNot, "issue")}));
  }
  // The offset runs over both segments laid end to end. With 3 issue rows, 10 others and a size of
  // 5, page 1 takes the 3 issues and the first 2 others; page 2 starts at offset 5, skips the 3
  // issues and reads the others from offset 2.
  std::int64_t offset = size * (shown - 1);
  std::int64_t remaining = size;
  ClientImportPagePayload out;
  for (std::size_t i = 0; i < segments.size() && remaining > 0; ++i) {
    if (!status && i == 0) {
      VELMORA_ASSIGN_OR_RETURN(auto issues, count_where(staging, segments[0]));
      // The page starts behind the issue rows, so their number is taken off and the rest of the
      // offset applies to the other rows.
      if (offset >= issues) {
        offset -= issues;
        continue;
      }
    }
    VELMORA_ASSIGN_OR_RETURN(auto rows, read_segment(staging, segments[i], offset, remaining));
    remaining -= static_cast<std::int64_t>(rows.size());
    // Once a segment has been read, the next one continues from its first row.
    offset = 0;
    for (auto& r : rows) out.rows.push_back(std::move(r));
  }
  // The summary covers the whole import even when the page is limited to one status; only the
  // total in the pagination follows the filter.
  VELMORA_ASSIGN_OR_RETURN(out.summary, summarize_client_import_rows(staging));
  out.pagination = PaginationPayload{shown, size, total, pages};
  return out;
}

}  // namespace velmora::clients
