/*
 * Defines the data shapes of the item import: rows and summaries that are stored or sent back, and
 * the bodies and queries that come in. Each record pairs a plain struct with a macro naming its
 * JSON members, and some add a velmora_json_record_meta overload with a TypeScript type or doc for
 * single members. ItemImportRow is the centre: it is kept whole as JSON in staging, shown in
 * pages, and read again by the commit. Field names, actions and statuses in requests stay text, so
 * a handler can check them.
 */
#pragma once

// Wire and stored records of the item import: the staged row, its summary and
// page, the job record, and the requests of the seven items_import actions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "catalog/item_import_support.hpp"

namespace velmora::catalog {

// item_import_field_name uses the value as an index into its own name list, so a new field has to
// go at the same place in both, and into kItemImportFields as well.
enum class ItemImportField { ShortCode, Name, NameEs, NameCn, NameEn, NameIt, Category, Price, TaxRate, Unit, Icon };
// These names are written out again in item_import_field_name and must match, since staging
// filters compare that function's text with the stored issue_field.
VELMORA_JSON_ENUM(ItemImportField, (ShortCode, "short_code"), (Name, "name"), (NameEs, "name_es"),
                  (NameCn, "name_cn"), (NameEn, "name_en"), (NameIt, "name_it"), (Category, "category"),
                  (Price, "price"), (TaxRate, "tax_rate"), (Unit, "unit"), (Icon, "icon"))

enum class ImportRowStatus { New, Changed, Issue };
// status_text spells the same three words for the staging filters, so a rename has to be made in
// both places.
VELMORA_JSON_ENUM(ImportRowStatus, (New, "new"), (Changed, "changed"), (Issue, "issue"))

enum class ImportIssueRepairAction { SetValue, SetEmpty, DeleteRows };
// summarize_item_import_rows decides which of these a field offers; name and price get no
// set_empty.
VELMORA_JSON_ENUM(ImportIssueRepairAction, (SetValue, "set_value"), (SetEmpty, "set_empty"),
                  (DeleteRows, "delete_rows"))

using ImportJobState = JobState;

// One sheet row in staging. An empty optional means the row gives no value, which the commit reads
// as keeping what the garment has.
struct ItemImportRow {
  std::string import_row_id;
  // Sort key and cursor of the staged rows. Chunks continue strictly after the last index, so it
  // has to be unique within a session.
  std::int64_t raw_row_index = 0;
  // The commit stops at a row that is still Issue. New and Changed do not steer it: it looks the
  // short code up in the catalog again.
  ImportRowStatus status = ImportRowStatus::New;
  std::optional<std::string> issue_field;  // the key of the field at fault, kept as stored
  std::optional<std::string> issue_reason;
  std::optional<std::string> short_code;
  std::string name;
  std::optional<std::string> name_es;
  std::optional<std::string> name_cn;
  std::optional<std::string> name_en;
  std::optional<std::string> name_it;
  std::optional<std::string> category;
  // Price and tax rate stay text, and the commit hands them to the catalog's writes in that form.
  std::string price;
  std::string tax_rate;
  std::optional<std::string> unit;
  std::optional<std::string> icon;
  friend bool operator==(const ItemImportRow&, const ItemImportRow&) = default;
  // Stored payloads may carry members beyond these.
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(ItemImportRow, (),
                    (import_row_id, raw_row_index, status, issue_field, issue_reason, short_code, name, name_es,
                     name_cn, name_en, name_it, category, price, tax_rate, unit, icon))
inline json::RecordMeta velmora_json_record_meta(const ItemImportRow*) {
  // Lists just the members that need a doc or a TypeScript type narrower than their C++ type.
  static constexpr json::MemberMeta m[] = {
      {.member = "issue_field", .ts_type = "ItemImportField | null"},
      {.member = "issue_reason",
       .doc = "Wire error code of the row's issue; the frontend shows `errors.codes.<code>`."},
      {.member = "name_es",
       .doc = "The garment's names in the other languages (`item_sheet::NAME_TRANSLATION_FIELDS`); the primary\n"
              "language's is never mapped."},
      {.member = "unit", .doc = "`piece` or `kg` once the row is resolved; empty is per piece for a new garment."},
      {.member = "icon", .doc = "A `GarmentIcon` key once the row is resolved; empty is no icon for a new garment."}};
  return {.members = m};
}

// How many visible rows have an issue in one field, with the repairs offered for it. Fields
// without issues get no entry.
struct ItemImportIssueFieldSummary {
  ItemImportField field = ItemImportField::Name;
  std::int64_t count = 0;
  std::vector<ImportIssueRepairAction> allowed_actions;
  friend bool operator==(const ItemImportIssueFieldSummary&, const ItemImportIssueFieldSummary&) = default;
};
VELMORA_JSON_RECORD(ItemImportIssueFieldSummary, (), (field, count, allowed_actions))

struct ItemImportSummary {
  // Counts visible rows only, so removing a row lowers it.
  std::int64_t total = 0;
  std::int64_t new_ = 0;
  std::int64_t changed = 0;
  std::int64_t issue = 0;
  // Cannot be counted from the visible rows; summarize_item_import_rows leaves it at 0.
  std::int64_t removed_duplicates = 0;
  std::vector<ItemImportIssueFieldSummary> issue_fields;
  friend bool operator==(const ItemImportSummary&, const ItemImportSummary&) = default;
};
VELMORA_JSON_RECORD(ItemImportSummary, (), (total, new_, changed, issue, removed_duplicates, issue_fields))

struct ItemImportPagePayload {
  std::vector<ItemImportRow> rows;
  ItemImportSummary summary;
  PaginationPayload pagination;
};
VELMORA_JSON_RECORD(ItemImportPagePayload, (), (rows, summary, pagination))

struct ItemImportPreviewPayload {
  // The page shape plus the session id that the later requests carry.
  std::string import_session_id;
  std::vector<ItemImportRow> rows;
  ItemImportSummary summary;
  PaginationPayload pagination;
};
VELMORA_JSON_RECORD(ItemImportPreviewPayload, (), (import_session_id, rows, summary, pagination))

struct ImportColumnBindingBody {
  // Text rather than ItemImportField, so an unknown name still decodes and can be answered by
  // later checks.
  std::string field;
  std::uint64_t column_index = 0;
};
VELMORA_JSON_RECORD(ImportColumnBindingBody, (), (field, column_index))

struct ImportMappingBody {
  std::uint64_t start_row = 0;
  std::vector<ImportColumnBindingBody> column_bindings;
};
VELMORA_JSON_RECORD(ImportMappingBody, (), (start_row, column_bindings))

// The contract's type of the page filters, decoded as text.
inline constexpr std::string_view kStatusTsType = "ImportRowStatus | null";

struct ItemImportPreviewBody {
  std::string import_session_id;
  ImportMappingBody mapping;
};
VELMORA_JSON_RECORD_NAMED(ItemImportPreviewBody, "PreviewBody", "ItemImportPreviewBody", (),
                          (import_session_id, mapping))

struct ItemImportPageQuery {
  std::string import_session_id;
  // read_item_import_page takes a missing page as 1 and a missing page_size as 500.
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
  std::optional<std::string> status;  // "all" or an ImportRowStatus, checked by the handler
};
VELMORA_JSON_RECORD_NAMED(ItemImportPageQuery, "PageQuery", "ItemImportPageQuery", (),
                          (import_session_id, page, page_size, status))
inline json::RecordMeta velmora_json_record_meta(const ItemImportPageQuery*) {
  static constexpr json::MemberMeta m[] = {{.member = "page", .ts_optional = true},
                                           {.member = "page_size", .ts_optional = true},
                                           {.member = "status", .ts_optional = true, .ts_type = kStatusTsType}};
  return {.members = m};
}

// A partial edit of one row, named by import_row_id. Status, issue and raw_row_index are not
// members, so a request cannot set them.
struct ItemImportRowUpdate {
  std::string import_row_id;
  // Two optional levels give three states: outer empty for not given, inner empty for given
  // without a value, and a text. One level could not tell leaving a field alone from clearing it.
  std::optional<std::optional<std::string>> short_code;
  std::optional<std::optional<std::string>> name;
  std::optional<std::optional<std::string>> name_es;
  std::optional<std::optional<std::string>> name_cn;
  std::optional<std::optional<std::string>> name_en;
  std::optional<std::optional<std::string>> name_it;
  std::optional<std::optional<std::string>> category;
  std::optional<std::optional<std::string>> price;
  std::optional<std::optional<std::string>> tax_rate;
  std::optional<std::optional<std::string>> unit;
  std::optional<std::optional<std::string>> icon;
};
VELMORA_JSON_RECORD_NAMED(ItemImportRowUpdate, "RowUpdate", "ItemImportRowUpdate", (),
                          (import_row_id, short_code, name, name_es, name_cn, name_en, name_it, category, price,
                           tax_rate, unit, icon))

// The field and the action as texts, checked by the handler.
struct ItemImportIssueRepair {
  std::string field;
  std::string action;
  // Optional because set_empty and delete_rows need no value.
  std::optional<std::string> value;
};
VELMORA_JSON_RECORD_NAMED(ItemImportIssueRepair, "IssueRepair", "ItemImportIssueRepair", (), (field, action, value))
inline json::RecordMeta velmora_json_record_meta(const ItemImportIssueRepair*) {
  static constexpr json::MemberMeta m[] = {{.member = "field", .ts_type = "ItemImportField"},
                                           {.member = "action", .ts_type = "ImportIssueRepairAction"},
                                           {.member = "value", .ts_optional = true}};
  return {.members = m};
}

// Carries edits to single rows and repairs by field in one request, along with a page position and
// status filter.
struct ItemImportRowsBody {
  std::string import_session_id;
  std::int64_t page = 1;
  // 500 is also the largest size read_item_import_page accepts.
  std::int64_t page_size = 500;
  std::optional<std::string> status;
  std::vector<ItemImportRowUpdate> rows;
  std::vector<ItemImportIssueRepair> issue_repairs;
};
VELMORA_JSON_RECORD_NAMED(ItemImportRowsBody, "RowsBody", "ItemImportRowsBody", (),
                          (import_session_id, page, page_size, status, rows, issue_repairs))
inline json::RecordMeta velmora_json_record_meta(const ItemImportRowsBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "status", .ts_optional = true, .ts_type = kStatusTsType}};
  return {.members = m};
}

// Names the row by its id, not by its place on the page, so a page that has shifted cannot hit the
// wrong row.
struct ItemImportRemoveRowBody {
  std::string import_session_id;
  std::string import_row_id;
  std::int64_t page = 1;
  std::int64_t page_size = 500;
  std::optional<std::string> status;
};
VELMORA_JSON_RECORD_NAMED(ItemImportRemoveRowBody, "RemoveRowBody", "ItemImportRemoveRowBody", (),
                          (import_session_id, import_row_id, page, page_size, status))
inline json::RecordMeta velmora_json_record_meta(const ItemImportRemoveRowBody*) {
  static constexpr json::MemberMeta m[] = {{.member = "status", .ts_optional = true, .ts_type = kStatusTsType}};
  return {.members = m};
}

// One field's rule for garments that already have a value: false keeps it. A missing short code,
// category, icon or translation is filled either way.
struct ItemImportFieldPolicy {
  std::string field;
  bool overwrite_existing = false;
};
VELMORA_JSON_RECORD_NAMED(ItemImportFieldPolicy, "FieldPolicy", "ItemImportFieldPolicy", (),
                          (field, overwrite_existing))
// The field as text, trimmed and checked by the handler.
inline json::RecordMeta velmora_json_record_meta(const ItemImportFieldPolicy*) {
  static constexpr json::MemberMeta m[] = {{.member = "field", .ts_type = "ItemImportField"}};
  return {.members = m};
}

// commit_item_import takes the policies as a map and refuses the run when a mapped field has none,
// so each mapped field needs an entry here.
struct ItemImportCommitBody {
  std::string import_session_id;
  std::vector<ItemImportFieldPolicy> field_policies;
};
VELMORA_JSON_RECORD_NAMED(ItemImportCommitBody, "CommitBody", "ItemImportCommitBody", (),
                          (import_session_id, field_policies))

struct ItemImportStatusQuery {
  std::string import_session_id;
  std::string job_id;
};
VELMORA_JSON_RECORD_NAMED(ItemImportStatusQuery, "StatusQuery", "ItemImportStatusQuery", (),
                          (import_session_id, job_id))

struct ItemImportSessionQuery {
  std::string import_session_id;
};
VELMORA_JSON_RECORD_NAMED(ItemImportSessionQuery, "SessionQuery", "ItemImportSessionQuery", (), (import_session_id))

struct ItemImportJobStarted {
  // The id that ItemImportStatusQuery asks with, together with the session id.
  std::string job_id;
  ImportJobState status = ImportJobState::Running;
};
VELMORA_JSON_RECORD(ItemImportJobStarted, (), (job_id, status))

struct ItemImportSessionDeleted {
  // A bare acknowledgement with no id or count.
  bool deleted = true;
};
VELMORA_JSON_RECORD(ItemImportSessionDeleted, (), (deleted))

}  // namespace velmora::catalog

// Placed outside the namespace, so each type is named in full. Records used just as members, such
// as ItemImportSummary and ImportMappingBody, have no line of their own here.
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportRow)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportPagePayload)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportPreviewPayload)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportPreviewBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportPageQuery)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportRowsBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportRemoveRowBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportCommitBody)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportStatusQuery)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportSessionQuery)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportJobStarted)
VELMORA_JSON_COMPILED(velmora::catalog::ItemImportSessionDeleted)
VELMORA_JSON_COMPILED(velmora::catalog::JobStatus)
