/*
 * Keeps the staged import rows in an SQLite database and answers queries about them. Each row is
 * stored as one JSON payload beside its id, raw_row_index and removed flag; reads decode the
 * payload, while filters and counts go by columns. Removing a row just sets the flag, and the
 * functions that list or count rows leave flagged ones out. Errors of the table layer and of
 * SQLite are turned into texts for TextResult. Rows are read in bounded chunks or pages, so a
 * large sheet is not loaded at once.
 */
#include "catalog/item_import_rows.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include <sqlite3.h>

#include "base/json_writer.hpp"
#include "imports/rows/items.hpp"
#include "imports/staging_schema.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"

namespace velmora::catalog {
namespace {

namespace ri = import_rows::items;
namespace f = crud::filter;

std::string text_of(const AppError& e) { return app_error_display(e); }

const crud::SchemaTable& rows_table() { return imports::staging_table(imports::StagingTables::Items, "rows"); }

// Must give the same words as the JSON names of ImportRowStatus, because the status column is
// compared with this text.
std::string status_text(ImportRowStatus s) {
  switch (s) {
    case ImportRowStatus::New: return "new";
    case ImportRowStatus::Changed: return "changed";
    case ImportRowStatus::Issue: return "issue";
  }
  return "new";
}

// Each query for several rows has to include this condition, or removed rows come back.
crud::FilterNode visible() { return f::eq(ri::rows_col::removed, 0); }

// The rows of the query decoded from their payloads; only the payload is
// read, so the indexed columns' JSON is not extracted again.
TextResult<std::vector<ItemImportRow>> read_rows(crud::CrudContext& staging, const crud::RowQuery& query) {
  // stored.text(0) below counts within this list, not within the table's columns.
  const std::array<std::size_t, 1> columns{ri::rows_col::payload};
  std::vector<ItemImportRow> rows;
  // The cap keeps a large limit from reserving memory for rows that may not exist.
  rows.reserve(std::min<std::size_t>(query.limit, kItemImportChunk));
  std::optional<std::string> failed;
  auto read = crud::query_columns_in_place(staging, rows_table(), query, columns,
                                           [&](const crud::StatementRow& stored) -> Result<void> {
                                             VELMORA_ASSIGN_OR_RETURN(auto payload, stored.text(0));
                                             auto row = read_item_import_row(payload);
                                             if (!row) {
                                               // Keeps the decoder's own text, since the error
                                               // returned to stop the query carries just a general
                                               // one.
                                               failed = std::move(row).error();
                                               return db_unavailable("item import row is unreadable");
                                             }
                                             rows.push_back(std::move(*row));
                                             return {};
                                           });
  // Tested before read, which has failed as well in that case; in the other order the decoder's
  // reason would be lost.
  if (failed) return Failure{std::move(*failed)};
  if (!read) return Failure{text_of(read.error())};
  return rows;
}

}  // namespace

// Name lookup and the summary both loop over this list, so a field left out could not be found by
// name or reported with issues.
const std::array<ItemImportField, 11> kItemImportFields = {
    ItemImportField::ShortCode, ItemImportField::Name,     ItemImportField::NameEs,  ItemImportField::NameCn,
    ItemImportField::NameEn,    ItemImportField::NameIt,   ItemImportField::Category, ItemImportField::Price,
    ItemImportField::TaxRate,   ItemImportField::Unit,     ItemImportField::Icon};

std::string_view item_import_field_name(ItemImportField field) {
  // Indexed by the enum's value: Price is the eighth enumerator, value 7, and names[7] is "price".
  static constexpr std::string_view names[] = {"short_code", "name",     "name_es", "name_cn", "name_en", "name_it",
                                               "category",   "price",    "tax_rate", "unit",   "icon"};
  return names[static_cast<std::size_t>(field)];
}

// Exact match, with no trimming or change of case; unknown text gives nullopt rather than an
// error.
std::optional<ItemImportField> item_import_field_from_name(std::string_view name) {
  for (auto field : kItemImportFields) {
    if (item_import_field_name(field) == name) return field;
  }
  return std::nullopt;
}

std::string write_item_import_row(const ItemImportRow& row) { return json::write_ordered(json::encode(row)); }

TextResult<ItemImportRow> read_item_import_row(std::string_view payload) {
  return json::decode_text<ItemImportRow>(payload);
}

TextResult<void> insert_item_import_row(crud::CrudContext& staging, const ItemImportRow& row) {
  ri::rows_Changes changes{row.import_row_id, row.raw_row_index, write_item_import_row(row), std::nullopt};
  auto inserted = ri::insert_rows_row(staging, std::move(changes));
  if (!inserted) return Failure{text_of(inserted.error())};
  return {};
}

ItemImportRowWriter::ItemImportRowWriter(crud::CrudContext& staging) : inserter_(staging, rows_table()) {}

// Encodes the same columns as insert_item_import_row, but adds them through the one inserter the
// writer holds.
TextResult<void> ItemImportRowWriter::insert(const ItemImportRow& row) {
  auto pairs = crud::encode_pairs(
      ri::rows_Changes{row.import_row_id, row.raw_row_index, write_item_import_row(row), std::nullopt});
  if (!pairs) return Failure{text_of(pairs.error())};
  auto added = inserter_.add(std::move(*pairs));
  if (!added) return Failure{text_of(added.error())};
  return {};
}

// Rewrites the payload and nothing else, so a changed raw_row_index would not reach its column.
// Pass the full row: the old payload is replaced, not merged.
TextResult<void> update_item_import_row(crud::CrudContext& staging, const ItemImportRow& row) {
  ri::rows_Patch patch;
  patch.payload = write_item_import_row(row);
  auto updated = ri::update_rows_row(staging, ri::rows_Key{row.import_row_id}, std::move(patch));
  if (!updated) return Failure{text_of(updated.error())};
  // The update ran without error but matched no row, which is reported as a failure.
  if (!*updated) return Failure{std::string("item import row does not exist")};
  return {};
}

TextResult<ItemImportRow> get_item_import_row(crud::CrudContext& staging, std::string_view import_row_id) {
  auto stored = ri::get_rows_row(staging, ri::rows_Key{std::string(import_row_id)});
  if (!stored) return Failure{text_of(stored.error())};
  // A removed row is still in the table, but is reported as missing, with the same text.
  if (!*stored || (*stored)->removed != 0) return Failure{std::string("item import row does not exist")};
  return read_item_import_row((*stored)->payload);
}

// Marks the row instead of deleting it, so its payload stays in the table until
// clear_item_import_rows.
TextResult<void> set_item_import_row_removed(crud::CrudContext& staging, std::string_view import_row_id) {
  ri::rows_Patch patch;
  patch.removed = 1;
  auto updated = ri::update_rows_row(staging, ri::rows_Key{std::string(import_row_id)}, std::move(patch));
  if (!updated) return Failure{text_of(updated.error())};
  if (!*updated) return Failure{std::string("item import row does not exist")};
  return {};
}

TextResult<std::int64_t> count_item_import_rows_with_status(crud::CrudContext& staging,
                                                            std::optional<ImportRowStatus> status) {
  std::vector<crud::FilterNode> parts{visible()};
  if (status) parts.push_back(f::eq(ri::rows_col::status, boost::json::string(status_text(*status))));
  auto n = crud::count_rows(staging, rows_table(), f::all(std::move(parts)));
  if (!n) return Failure{text_of(n.error())};
  return *n;
}

// Returns the next chunk after a given raw_row_index; a caller passes the last index it got until
// the result is empty. Going by index rather than offset stays correct when rows already passed
// are removed in between.
TextResult<std::vector<ItemImportRow>> next_item_import_rows(crud::CrudContext& staging, std::int64_t after,
                                                             const ItemImportRowCondition& condition) {
  std::vector<crud::FilterNode> parts{visible(), f::compare(ri::rows_col::raw_row_index, crud::CompareOp::Gt, after)};
  if (const auto* codes = std::get_if<std::set<std::string>>(&condition)) {
    // An empty set means that no row can match, not that there is no condition.
    if (codes->empty()) return std::vector<ItemImportRow>{};
    std::vector<std::vector<boost::json::value>> tuples;
    for (const auto& code : *codes) tuples.push_back({boost::json::string(code)});
    parts.push_back(f::in({ri::rows_col::short_code}, std::move(tuples)));
  } else if (const auto* field = std::get_if<ItemImportField>(&condition)) {
    // Reads just the rows whose issue lies in this field. A condition that holds neither a set nor
    // a field adds no filter.
    parts.push_back(f::eq(ri::rows_col::issue_field, boost::json::string(item_import_field_name(*field))));
  }
  crud::RowQuery query;
  query.filter = f::all(std::move(parts));
  // The sort makes the last row's index a usable cursor; without it rows could be skipped.
  query.sort = {crud::SortKey{ri::rows_col::raw_row_index}};
  query.limit = kItemImportChunk;
  return read_rows(staging, query);
}

// Returns those of the given codes that more than one visible row has; codes seen once or not at
// all are left out.
TextResult<std::set<std::string>> find_duplicate_short_codes(crud::CrudContext& staging,
                                                             const std::set<std::string>& codes) {
  // One grouped query per chunk of codes, over the partial short-code index.
  std::set<std::string> duplicated;
  std::vector<std::string> pending(codes.begin(), codes.end());
  for (std::size_t start = 0; start < pending.size(); start += kItemImportChunk) {
    // With 5 codes and a chunk of 2, the ranges are 0 to 2, 2 to 4 and 4 to 5, end excluded.
    std::size_t end = std::min(pending.size(), start + kItemImportChunk);
    std::string sql = "SELECT short_code FROM rows WHERE removed = 0 AND short_code IN (";
    // One placeholder per code, so three codes give "?,?,?"; the codes themselves are bound, not
    // pasted into the SQL.
    for (std::size_t i = start; i < end; ++i) sql += i == start ? "?" : ",?";
    sql += ") GROUP BY short_code HAVING count(*) > 1";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(staging.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return Failure{std::string(sqlite3_errmsg(staging.db))};
    }
    for (std::size_t i = start; i < end; ++i) {
      // SQLite numbers parameters from 1, and each chunk starts over: with start 2, pending[3]
      // goes to parameter 2.
      sqlite3_bind_text(stmt, static_cast<int>(i - start + 1), pending[i].data(), static_cast<int>(pending[i].size()),
                        SQLITE_TRANSIENT);
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // Copied at once, because the next step or the finalize makes SQLite's text pointer invalid.
      duplicated.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    // The loop also ends on an error; SQLITE_DONE is the code that means all rows were read.
    if (rc != SQLITE_DONE) return Failure{std::string(sqlite3_errmsg(staging.db))};
  }
  return duplicated;
}

// Empties both tables, so mapped fields of an earlier import do not stay behind. Rows marked
// removed go too, as f::all() without parts sets no condition.
TextResult<void> clear_item_import_rows(crud::CrudContext& staging) {
  for (const char* table : {"rows", "mapped_fields"}) {
    auto removed =
        crud::delete_rows(staging, imports::staging_table(imports::StagingTables::Items, table), f::all());
    if (!removed) return Failure{text_of(removed.error())};
  }
  return {};
}

// Adds to what is stored without clearing it, and stops at the first failure; earlier inserts are
// not undone here.
TextResult<void> store_mapped_fields(crud::CrudContext& staging, const std::set<std::string>& fields) {
  for (const auto& field : fields) {
    auto inserted = ri::insert_mapped_fields_row(staging, ri::mapped_fields_Changes{field});
    if (!inserted) return Failure{text_of(inserted.error())};
  }
  return {};
}

TextResult<std::set<std::string>> read_mapped_fields(crud::CrudContext& staging) {
  crud::RowQuery query;
  // One for each of the eleven fields, so a full mapping fits.
  query.limit = 11;
  auto rows = ri::query_mapped_fields_rows(staging, query);
  if (!rows) return Failure{text_of(rows.error())};
  std::set<std::string> fields;
  for (auto& r : *rows) fields.insert(std::move(r.field));
  return fields;
}

namespace {

// The visible rows counted by status and issue field, in one pass.
struct RowCounts {
  // Can exceed the sum of by_status, since a row without a status counts here only.
  std::int64_t total = 0;
  std::map<std::string, std::int64_t> by_status;
  std::map<std::string, std::int64_t> issues_by_field;
};

// Adds up one grouped row per pair of status and field: (issue, price, 3) and (issue, name, 2)
// make 5 for issue in by_status, and 3 and 2 in issues_by_field.
TextResult<RowCounts> count_visible_rows(crud::CrudContext& staging) {
  sqlite3_stmt* stmt = nullptr;
  const char* sql = "SELECT status, issue_field, count(*) FROM rows WHERE removed = 0 GROUP BY status, issue_field";
  if (sqlite3_prepare_v2(staging.db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    return Failure{std::string(sqlite3_errmsg(staging.db))};
  }
  auto text_at = [&](int column) -> std::optional<std::string> {
    // Asked before the text is read, so NULL stays apart from an empty string.
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  };
  RowCounts counts;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const std::int64_t n = sqlite3_column_int64(stmt, 2);
    auto status = text_at(0);
    auto field = text_at(1);
    counts.total += n;
    if (!status) continue;
    counts.by_status[*status] += n;
    // An issue without a field is in the issue count but in no field's entry.
    if (*status == "issue" && field) counts.issues_by_field[*field] += n;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return Failure{std::string(sqlite3_errmsg(staging.db))};
  return counts;
}

// A group without rows does not appear in the query's result, so a missing key means 0.
std::int64_t count_of(const std::map<std::string, std::int64_t>& counts, std::string_view key) {
  auto at = counts.find(std::string(key));
  return at == counts.end() ? 0 : at->second;
}

}  // namespace

// Goes from the known fields to the counts, so an issue_field text that matches none of them adds
// to the issue count but gets no entry.
TextResult<ItemImportSummary> summarize_item_import_rows(crud::CrudContext& staging) {
  VELMORA_ASSIGN_OR_RETURN(auto counts, count_visible_rows(staging));
  ItemImportSummary summary;
  for (auto field : kItemImportFields) {
    const std::int64_t n = count_of(counts.issues_by_field, item_import_field_name(field));
    if (n == 0) continue;
    std::vector<ImportIssueRepairAction> actions{ImportIssueRepairAction::SetValue};
    // Name and price are the two fields for which emptying is not offered, so their issues need a
    // value or the rows deleted.
    if (field != ItemImportField::Name && field != ItemImportField::Price) {
      actions.push_back(ImportIssueRepairAction::SetEmpty);
    }
    actions.push_back(ImportIssueRepairAction::DeleteRows);
    summary.issue_fields.push_back(ItemImportIssueFieldSummary{field, n, std::move(actions)});
  }
  // Orders by the text name, not the enum: category comes before name, and short_code before
  // tax_rate.
  std::sort(summary.issue_fields.begin(), summary.issue_fields.end(), [](const auto& a, const auto& b) {
    return item_import_field_name(a.field) < item_import_field_name(b.field);
  });
  summary.total = counts.total;
  summary.new_ = count_of(counts.by_status, status_text(ImportRowStatus::New));
  summary.changed = count_of(counts.by_status, status_text(ImportRowStatus::Changed));
  summary.issue = count_of(counts.by_status, status_text(ImportRowStatus::Issue));
  return summary;
}

TextResult<ItemImportPagePayload> read_item_import_page(crud::CrudContext& staging, std::optional<std::int64_t> page,
                                                        std::optional<std::int64_t> page_size,
                                                        const std::optional<std::string>& filter) {
  const std::int64_t requested = page.value_or(1);
  const std::int64_t size = page_size.value_or(500);
  // Checked before the first query; it also keeps the casts of size and offset below in range.
  if (requested < 1 || size < 1 || size > 500) {
    return Failure{std::string("item import page must use page >= 1 and page_size between 1 and 500")};
  }
  std::optional<ImportRowStatus> status;
  // "all" and no filter mean the same: status stays empty and no condition is added.
  if (filter && *filter != "all") {
    for (auto s : {ImportRowStatus::New, ImportRowStatus::Changed, ImportRowStatus::Issue}) {
      if (status_text(s) == *filter) status = s;
    }
    if (!status) return Failure{std::string("item import status filter is invalid")};
  }
  // Counted with the same conditions as the page query below; if they differed, the page count
  // would not fit the rows.
  VELMORA_ASSIGN_OR_RETURN(auto total, count_item_import_rows_with_status(staging, status));
  // Rounds up: 1001 rows at size 500 give (1001 + 499) / 500 = 3 pages.
  const std::int64_t pages = total == 0 ? 0 : (total + size - 1) / size;
  // A page past the end shows the last one: asking for page 5 of 3 at size 500 gives page 3,
  // offset 1000. With no rows, the floor of 1 gives page 1 and offset 0 instead of a negative
  // offset.
  const std::int64_t shown = std::min(requested, std::max<std::int64_t>(pages, 1));
  std::vector<crud::FilterNode> parts{visible()};
  if (status) parts.push_back(f::eq(ri::rows_col::status, boost::json::string(status_text(*status))));
  crud::RowQuery query;
  query.filter = f::all(std::move(parts));
  query.sort = {crud::SortKey{ri::rows_col::raw_row_index}};
  query.limit = static_cast<std::uint32_t>(size);
  query.offset = static_cast<std::uint64_t>(size * (shown - 1));
  ItemImportPagePayload out;
  VELMORA_ASSIGN_OR_RETURN(out.rows, read_rows(staging, query));
  // Covers all visible rows whatever the filter, while the pagination total counts just the
  // filtered ones.
  VELMORA_ASSIGN_OR_RETURN(out.summary, summarize_item_import_rows(staging));
  out.pagination = PaginationPayload{shown, size, total, pages};
  return out;
}

}  // namespace velmora::catalog
