/*
 * Takes an item import from raw rows to catalog writes. A preview maps the columns and stages
 * checked rows in the session's own store; edits, repairs and removals then recheck the rows they
 * affect. The commit claims the session for a job and leaves the run in ctx.started;
 * run_item_import_entry does the writing, and item_import_terminal_record turns its outcome into
 * the job's last record. The actions that take a signed-in caller check the product_management
 * capability before anything else. Page, status and discard also let an earlier job be recovered
 * before they look at the session.
 */
#include "catalog/item_import_actions.hpp"

#include <map>
#include <set>
#include <utility>

#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "catalog/item_import_checks.hpp"
#include "catalog/item_import_rows.hpp"
#include "database/entry_transaction.hpp"
#include "imports/import_commit.hpp"
#include "imports/import_jobs.hpp"
#include "imports/raw_rows.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/preference_validation.hpp"
#include "shop/shop_context.hpp"

namespace velmora::catalog {
namespace {

using imports::ImportOwner;
constexpr ImportOwner kItems = ImportOwner::Items;

// Tells by its opening words whether a staging error is worded for the public. A new message from
// the item import code has to start with one of these prefixes, or pass the shared import test, to
// count as such.
bool public_text(std::string_view text) {
  return imports::is_public_import_text(text) || text.starts_with("item import ") ||
         text.starts_with("unsupported item import field");
}

// Bundles the owner, the test for public texts and the maker of input errors. Staging calls below
// pass their text errors through its checked or error member, so they become application errors by
// one rule.
constexpr imports::StagingAnswers kStaging{kItems, &public_text, &invalid_input};

// The value whose wire text is `text`, byte for byte.
template <json::JsonEnum E>
std::optional<E> wire_value(std::string_view text) {
  for (const auto& [value, wire] : velmora_json_enum_info(static_cast<const E*>(nullptr)).entries) {
    if (wire == text) return value;
  }
  return std::nullopt;
}

Result<ImportTaxSettings> tax_settings(crud::CrudContext& shop) {
  auto tax = read_import_tax_settings(shop);
  // Settings that cannot be read for an import are answered as invalid input with the reader's own
  // text, not as a database failure.
  if (!tax) return invalid_input(std::move(tax).error());
  return std::move(*tax);
}

// The translated name field of the store's own language: Italian gives NameIt, and every other
// default language gives NameEs. The preview drops a column mapped to this field, and the commit
// refuses a policy for it, so both must use this same choice.
Result<ItemImportField> primary_name_field(crud::CrudContext& shop) {
  VELMORA_ASSIGN_OR_RETURN(auto language, preferences::store_region_default_language(shop, shop.scope.location_name));
  return language == preferences::CustomerLanguage::It ? ItemImportField::NameIt : ItemImportField::NameEs;
}

std::set<std::string> codes_of(const std::vector<ItemImportRow>& rows) {
  std::set<std::string> codes;
  for (const auto& r : rows) {
    if (r.short_code) codes.insert(*r.short_code);
  }
  return codes;
}

// Raw rows after `after`, 500 at most, read on a connection of their own.
struct RawRow {
  std::int64_t index = 0;
  std::vector<std::string> cells;
};
// Pages by index rather than by offset: the caller passes the last index it got, starting from 0,
// and an empty answer means the end. If the first page ends at index 500, the next call asks for
// indexes above 500, and gaps in the numbering do no harm.
TextResult<std::vector<RawRow>> next_raw_rows(db::Connection& conn, std::int64_t after) {
  VELMORA_ASSIGN_OR_RETURN(auto stmt, db::Statement::prepare(conn,
                                                             "SELECT raw_row_index, raw_values FROM raw_rows "
                                                             "WHERE raw_row_index > ?1 ORDER BY raw_row_index LIMIT 500"));
  VELMORA_TRY(stmt.bind(1, after));
  std::vector<RawRow> rows;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(bool more, stmt.step());
    if (!more) return rows;
    VELMORA_ASSIGN_OR_RETURN(auto cells, imports::read_raw_values(stmt.column_text(1)));
    rows.push_back(RawRow{stmt.column_int(0), std::move(cells)});
  }
}

// The staging side of a preview: its rows through one prepared insert and
// the catalog's short codes read once.
struct PreviewStaging {
  ItemImportRowWriter rows;
  std::set<std::string> catalog_codes;
};

// Stages one batch in two passes. The first collects the batch's short codes so that matching
// catalog items are loaded in one call; the second builds each row and compares it with them.
Result<void> stage_batch(ItemImportCheckContext& checks, PreviewStaging& out, const std::vector<RawRow>& batch,
                         const ItemImportColumns& columns) {
  std::set<std::string> codes;
  auto code_column = columns.find(ItemImportField::ShortCode);
  if (code_column != columns.end()) {
    for (const auto& raw : batch) {
      // A raw row can be shorter than the mapping expects; a missing cell counts as no code.
      if (code_column->second < raw.cells.size()) {
        auto code = trim_white_space(raw.cells[code_column->second]);
        if (!code.empty()) codes.insert(std::string(code));
      }
    }
  }
  VELMORA_ASSIGN_OR_RETURN(auto existing,
                           load_existing_items_by_code(checks.shop, known_codes(codes, out.catalog_codes)));
  for (const auto& raw : batch) {
    auto row = build_item_import_row(raw.index, raw.cells, columns, checks.tax, ImportRowStatus::New);
    // Rows start as New and become Changed when the catalog already holds their code. An issue
    // outranks both and is kept, so a faulty row never looks ready to import.
    if (row.status != ImportRowStatus::Issue && row.short_code && existing.contains(*row.short_code)) {
      row.status = ImportRowStatus::Changed;
    }
    VELMORA_TRY(kStaging.checked(out.rows.insert(row)));
  }
  return {};
}

// Marks every row sharing its short code with another as an issue.
Result<void> mark_duplicates(crud::CrudContext& staging) {
  std::int64_t after = 0;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(auto chunk, kStaging.checked(next_item_import_rows(staging, after)));
    if (chunk.empty()) return {};
    after = chunk.back().raw_row_index;
    VELMORA_ASSIGN_OR_RETURN(auto duplicated, kStaging.checked(find_duplicate_short_codes(staging, codes_of(chunk))));
    for (auto& row : chunk) {
      if (row.status == ImportRowStatus::Issue || !row.short_code || !duplicated.contains(*row.short_code)) continue;
      row.status = ImportRowStatus::Issue;
      row.issue_field = std::string(item_import_field_name(ItemImportField::ShortCode));
      row.issue_reason = "IMPORT_CODE_DUPLICATE";
      VELMORA_TRY(kStaging.checked(update_item_import_row(staging, row)));
    }
  }
}

// Flattens an absent member and an explicit null to the same empty value. The caller must
// therefore test has_value first, or a field left out of the request would be cleared.
std::optional<std::string> update_value(const std::optional<std::optional<std::string>>& member) {
  return member ? *member : std::nullopt;
}

}  // namespace

Result<ItemImportPreviewPayload> preview_item_import(ItemImportContext& ctx, const SignedInSession& caller,
                                                     ItemImportPreviewBody in) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "product_management"));
  if (in.mapping.start_row < 1) return invalid_input("mapping.start_row must be a positive integer");
  ItemImportColumns columns;
  for (const auto& binding : in.mapping.column_bindings) {
    auto name = std::string(trim_white_space(binding.field));
    auto field = item_import_field_from_name(name);
    if (!field) return invalid_input("unsupported item import field: " + name);
    // Names are compared as fields after trimming, so "price" and " price " in two bindings count
    // as a duplicate.
    if (columns.contains(*field)) return invalid_input("item import field is duplicated: " + name);
    columns[*field] = static_cast<std::size_t>(binding.column_index);
  }
  if (!columns.contains(ItemImportField::Name) || !columns.contains(ItemImportField::Price)) {
    return invalid_input("name and price columns are required");
  }
  VELMORA_ASSIGN_OR_RETURN(auto primary, primary_name_field(ctx.crud));
  // A column mapped to the store's own language is dropped without an error, as the plain name
  // stands for it. This cannot remove a required column, because Name and Price are fields of
  // their own.
  columns.erase(primary);
  VELMORA_ASSIGN_OR_RETURN(auto tax, tax_settings(ctx.crud));
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));

  ItemImportPreviewPayload out;
  out.import_session_id = in.import_session_id;
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, true, &db_unavailable, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_TRY(kStaging.checked(imports::require_import_session_ready(staging)));
    // A second preview of the session replaces the first one's rows, so a changed mapping leaves
    // no rows from the old one behind.
    VELMORA_TRY(kStaging.checked(clear_item_import_rows(staging)));
    std::set<std::string> mapped;
    // Built after the store's own language was dropped, so the stored set names just the fields
    // the rows were really read from.
    for (const auto& [field, column] : columns) mapped.insert(std::string(item_import_field_name(field)));
    VELMORA_TRY(kStaging.checked(store_mapped_fields(staging, mapped)));
    auto reader = imports::open_import_session_db(ctx.data_path, kItems, session_id);
    if (!reader) return db_unavailable(std::move(reader).error());
    ItemImportCheckContext checks{staging, ctx.crud, tax};
    PreviewStaging out_rows{ItemImportRowWriter(staging), {}};
    // Without a short code column no row can match a catalog item by code, so the catalog is not
    // read and the set stays empty.
    if (columns.contains(ItemImportField::ShortCode)) {
      VELMORA_ASSIGN_OR_RETURN(out_rows.catalog_codes, read_catalog_short_codes(ctx.crud));
    }
    std::vector<RawRow> batch;
    std::int64_t after = 0;
    while (true) {
      VELMORA_ASSIGN_OR_RETURN(auto raw, kStaging.checked(next_raw_rows(*reader, after)));
      if (raw.empty()) break;
      after = raw.back().index;
      for (auto& r : raw) {
        // Rows before start_row are passed over: with 2, raw row 1 is left out, as for a heading
        // line. cmp_less compares the two integers correctly even if their signedness differs.
        // Rows whose cells are all blank, or that have no cells, are dropped as well, while the
        // rest keep their original index.
        if (std::cmp_less(r.index, in.mapping.start_row)) continue;
        bool blank = std::all_of(r.cells.begin(), r.cells.end(),
                                 [](const std::string& c) { return trim_white_space(c).empty(); });
        if (blank) continue;
        batch.push_back(std::move(r));
        // Counts the rows that are kept, not the rows read, so batches stay full when many raw
        // rows are skipped; the remainder is staged after the loop.
        if (batch.size() == kItemImportChunk) {
          VELMORA_TRY(stage_batch(checks, out_rows, batch, columns));
          batch.clear();
        }
      }
    }
    if (!batch.empty()) VELMORA_TRY(stage_batch(checks, out_rows, batch, columns));
    // Must come before the page is read, or the rows and summary would show duplicated codes as
    // importable.
    VELMORA_TRY(mark_duplicates(staging));
    VELMORA_ASSIGN_OR_RETURN(auto page, kStaging.checked(read_item_import_page(staging, 1, 500, std::nullopt)));
    out.rows = std::move(page.rows);
    out.summary = std::move(page.summary);
    out.pagination = page.pagination;
    return {};
  }));
  return out;
}

Result<ItemImportPagePayload> read_item_import_page_action(ItemImportContext& ctx, const SignedInSession& caller,
                                                           ItemImportPageQuery in) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "product_management"));
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  // Recovery comes before the session is opened, so the page shows the staging store as recovery
  // leaves it.
  imports::recover_caller_import_job(ctx.data_path, kItems, session_id, caller, ctx.landed);
  ItemImportPagePayload out;
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, false, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_ASSIGN_OR_RETURN(out, kStaging.checked(read_item_import_page(staging, in.page, in.page_size, in.status)));
    return {};
  }));
  return out;
}

namespace {

// The rows read again from the staging store, rechecked together and written back.
Result<void> recheck_stored_rows(ItemImportCheckContext& checks, const std::vector<ItemImportRow>& rows) {
  std::vector<ItemImportRow> current;
  for (const auto& row : rows) {
    VELMORA_ASSIGN_OR_RETURN(auto stored, kStaging.checked(get_item_import_row(checks.staging, row.import_row_id)));
    current.push_back(std::move(stored));
  }
  VELMORA_ASSIGN_OR_RETURN(auto rechecked, kStaging.checked(recheck_item_import_chunk(checks, std::move(current))));
  for (const auto& row : rechecked) VELMORA_TRY(kStaging.checked(update_item_import_row(checks.staging, row)));
  return {};
}

// The asked fields of each row, the rows sharing a code before or after
// rechecked, then the changed rows themselves.
Result<void> apply_row_updates(ItemImportCheckContext& checks, const std::vector<ItemImportRowUpdate>& updates) {
  std::set<std::string> touched;
  std::map<std::string, ItemImportRow> updated;
  for (const auto& update : updates) {
    // The order has to follow kItemImportFields, since the loop below pairs both lists by index; a
    // swapped entry would write one field's value into another.
    const std::optional<std::optional<std::string>>* members[] = {
        &update.short_code, &update.name,     &update.name_es, &update.name_cn, &update.name_en, &update.name_it,
        &update.category,   &update.price,    &update.tax_rate, &update.unit,   &update.icon};
    if (std::none_of(std::begin(members), std::end(members), [](const auto* m) { return m->has_value(); })) {
      return invalid_input("item import row update is required");
    }
    VELMORA_ASSIGN_OR_RETURN(auto id, kStaging.checked(imports::parse_import_row_id(update.import_row_id)));
    VELMORA_ASSIGN_OR_RETURN(auto row, kStaging.checked(get_item_import_row(checks.staging, id)));
    // The code before the edit is noted here and the one after it in the next loop. If a row moves
    // from A1 to B2, the remaining A1 row may stop being a duplicate while an existing B2 row may
    // become one, so both codes need a recheck.
    if (row.short_code) touched.insert(*row.short_code);
    for (std::size_t i = 0; i < kItemImportFields.size(); ++i) {
      if (members[i]->has_value()) apply_item_import_field(row, kItemImportFields[i], update_value(*members[i]));
    }
    updated[id] = std::move(row);
  }
  std::vector<ItemImportRow> rows;
  // Writing waits until every update has been validated, and the recheck by code waits until all
  // rows are written, so it sees the final codes together.
  for (auto& [id, row] : updated) {
    if (row.short_code) touched.insert(*row.short_code);
    VELMORA_TRY(kStaging.checked(update_item_import_row(checks.staging, row)));
    rows.push_back(row);
  }
  VELMORA_TRY(kStaging.checked(recheck_item_import_rows_with_codes(checks, touched)));
  // A request with issue repairs alone arrives here without rows and has nothing more to recheck.
  if (rows.empty()) return {};
  return recheck_stored_rows(checks, rows);
}

// One repair over every row with an issue in the field, a chunk at a time:
// the rows removed, or the value set and the rows rechecked.
Result<void> repair_field(ItemImportCheckContext& checks, ItemImportField field, ImportIssueRepairAction action,
                          const std::optional<std::string>& value) {
  std::int64_t after = 0;
  while (true) {
    // The position advances past each chunk whether or not its issues were solved, so a value that
    // still fails its check cannot make the loop run forever.
    VELMORA_ASSIGN_OR_RETURN(auto chunk, kStaging.checked(next_item_import_rows(checks.staging, after, field)));
    if (chunk.empty()) return {};
    after = chunk.back().raw_row_index;
    auto codes = codes_of(chunk);
    // Removing a row can end a duplicate, so the rows left with its code are rechecked. The
    // removed rows themselves need no second pass, hence the early continue.
    if (action == ImportIssueRepairAction::DeleteRows) {
      for (const auto& row : chunk) {
        VELMORA_TRY(kStaging.checked(set_item_import_row_removed(checks.staging, row.import_row_id)));
      }
      VELMORA_TRY(kStaging.checked(recheck_item_import_rows_with_codes(checks, codes)));
      continue;
    }
    for (auto& row : chunk) {
      apply_item_import_field(row, field, value);
      // When the repaired field is the short code itself, the new code joins the old ones, and
      // rows on both sides of the change are rechecked.
      if (row.short_code) codes.insert(*row.short_code);
      VELMORA_TRY(kStaging.checked(update_item_import_row(checks.staging, row)));
    }
    VELMORA_TRY(kStaging.checked(recheck_item_import_rows_with_codes(checks, codes)));
    // The recheck by code can miss rows that have no code, so the chunk's own rows are rechecked
    // as well.
    VELMORA_TRY(recheck_stored_rows(checks, chunk));
  }
}

// Each asked repair checked (a field once, one with issues, an action that
// fits its value), then applied.
Result<void> apply_issue_repairs(ItemImportCheckContext& checks,
                                 const std::vector<ItemImportIssueRepair>& repairs) {
  std::set<ItemImportField> repaired;
  for (const auto& asked : repairs) {
    auto field = item_import_field_from_name(asked.field);
    if (!field || !repaired.insert(*field).second) return invalid_input("item import issue repair field is invalid");
    // Repairs are applied one after another, so this looks at the store as the earlier repairs
    // left it. An issue they already solved makes the request fail here.
    VELMORA_ASSIGN_OR_RETURN(auto first, kStaging.checked(next_item_import_rows(checks.staging, 0, *field)));
    if (first.empty()) return invalid_input("item import issue field does not exist");
    using A = ImportIssueRepairAction;
    auto action = wire_value<A>(asked.action);
    const auto& value = asked.value;
    // Deleting takes no value, setting needs one, and emptying takes none and is refused for name
    // and price, which an item must have. So SetEmpty fits a category, while SetValue without a
    // value fits nothing. An unknown action text leaves action empty and fails too.
    bool fits = action && ((*action == A::DeleteRows && !value) || (*action == A::SetValue && value) ||
                           (*action == A::SetEmpty && !value && *field != ItemImportField::Name &&
                            *field != ItemImportField::Price));
    if (!fits) return invalid_input("item import issue repair action is invalid");
    VELMORA_TRY(repair_field(checks, *field, *action, value));
  }
  return {};
}

}  // namespace

Result<ItemImportPagePayload> change_item_import_rows(ItemImportContext& ctx, const SignedInSession& caller,
                                                      ItemImportRowsBody in) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "product_management"));
  // Checked before the session is opened, so an oversized request touches no staged row.
  if (in.rows.size() > kItemImportChunk) return invalid_input("item import row updates must fit one page");
  if (in.rows.empty() && in.issue_repairs.empty()) return invalid_input("item import draft change is required");
  VELMORA_ASSIGN_OR_RETURN(auto tax, tax_settings(ctx.crud));
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  ItemImportPagePayload out;
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, true, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_TRY(kStaging.checked(imports::require_import_session_ready(staging)));
    ItemImportCheckContext checks{staging, ctx.crud, tax};
    // Row edits go first, so the repairs work on the edited values and see just the issues that
    // remain. The page is read last and shows the result of both.
    VELMORA_TRY(apply_row_updates(checks, in.rows));
    VELMORA_TRY(apply_issue_repairs(checks, in.issue_repairs));
    VELMORA_ASSIGN_OR_RETURN(out, kStaging.checked(read_item_import_page(staging, in.page, in.page_size, in.status)));
    return {};
  }));
  return out;
}

Result<ItemImportPagePayload> remove_item_import_row(ItemImportContext& ctx, const SignedInSession& caller,
                                                     ItemImportRemoveRowBody in) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "product_management"));
  VELMORA_ASSIGN_OR_RETURN(auto tax, tax_settings(ctx.crud));
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  ItemImportPagePayload out;
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, true, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_TRY(kStaging.checked(imports::require_import_session_ready(staging)));
    VELMORA_ASSIGN_OR_RETURN(auto id, kStaging.checked(imports::parse_import_row_id(in.import_row_id)));
    // The row is read before its removal because its short code is needed afterwards. If two rows
    // share A1 and one is removed, the other has to be rechecked or it would keep a duplicate
    // issue that no longer holds. A row without a code affects no other row.
    VELMORA_ASSIGN_OR_RETURN(auto row, kStaging.checked(get_item_import_row(staging, id)));
    VELMORA_TRY(kStaging.checked(set_item_import_row_removed(staging, id)));
    ItemImportCheckContext checks{staging, ctx.crud, tax};
    if (row.short_code) VELMORA_TRY(kStaging.checked(recheck_item_import_rows_with_codes(checks, {*row.short_code})));
    VELMORA_ASSIGN_OR_RETURN(out, kStaging.checked(read_item_import_page(staging, in.page, in.page_size, in.status)));
    return {};
  }));
  return out;
}

Result<ItemImportJobStarted> commit_item_import_action(ItemImportContext& ctx, const SignedInSession& caller,
                                                       ItemImportCommitBody in) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "product_management"));
  // Ten is the eleven fields of a row update less the store's own language. The loop below refuses
  // unknown names, repeats and that language, so ten accepted policies leave no field undecided
  // and the job never has to assume a default.
  if (in.field_policies.size() != 10) return invalid_input("item import field policies must include every field");
  VELMORA_ASSIGN_OR_RETURN(auto primary, primary_name_field(ctx.crud));
  ItemImportPolicies policies;
  for (const auto& policy : in.field_policies) {
    auto name = std::string(trim_white_space(policy.field));
    auto field = item_import_field_from_name(name);
    if (!field || *field == primary || policies.contains(name)) return invalid_input("item import field policies are invalid");
    policies[name] = policy.overwrite_existing;
  }
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  auto job_id = random_uuid_v4_hex();
  if (!job_id) return db_unavailable(std::move(job_id).error());

  imports::ImportClaimRules rules;
  rules.landed = ctx.landed;
  // Decides whether the staged rows may be claimed, and gives the job its total. A draft of 120
  // rows with 3 issues is refused as a whole; the 117 good ones are not imported on their own.
  rules.claimable_rows = [](crud::CrudContext& staging) -> Result<std::uint64_t> {
    auto summary = summarize_item_import_rows(staging);
    if (!summary) return kStaging.error(std::move(summary).error());
    if (summary->total == 0) return invalid_input("item import rows are required");
    if (summary->issue > 0) return invalid_input("item import issues must be resolved");
    return static_cast<std::uint64_t>(summary->total);
  };
  rules.start_record = [](std::string_view id, std::uint64_t total) {
    return write_job_status(JobStatus{std::string(id), JobState::Running, ItemImportJobStage::Processing,
                                      static_cast<std::int64_t>(total), 0, std::nullopt, std::nullopt});
  };
  // Reading the record is the whole check: one that does not parse is refused, and the parsed
  // value is dropped.
  rules.check_record = [](std::string_view record) -> TextResult<void> {
    VELMORA_TRY(read_job_status(record));
    return {};
  };
  auto owner = imports::session_owner(caller);
  VELMORA_ASSIGN_OR_RETURN(auto claim, imports::start_import_job(ctx.data_path, kItems, session_id, owner, *job_id, rules));
  auto record = read_job_status(claim.record);
  if (!record) return db_unavailable(std::move(record).error());
  // The claim may return a job that already exists, so the answer takes its id from the record and
  // not from the id generated above. The run is handed over only when this call started the job;
  // otherwise ctx.started stays as it was and no second run begins.
  if (claim.started_now) {
    ctx.started = ItemImportJobRun{session_id, record->job_id, claim.total_rows, owner.token_digest,
                                   std::move(policies), std::move(claim.live)};
  }
  return ItemImportJobStarted{record->job_id, record->status};
}

Result<JobStatus> item_import_job_status(ItemImportContext& ctx, const SignedInSession& caller,
                                         ItemImportStatusQuery in) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "product_management"));
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  imports::recover_caller_import_job(ctx.data_path, kItems, session_id, caller, ctx.landed);
  auto outcome = imports::read_import_job_status(ctx.data_path, kItems, session_id, imports::session_owner(caller), in.job_id);
  return imports::answer_import_job_status<JobStatus>(std::move(outcome), "item import job does not exist",
                                                      &read_job_status);
}

Result<ItemImportSessionDeleted> discard_item_import_session(ItemImportContext& ctx, const SignedInSession& caller,
                                                             ItemImportSessionQuery in) {
  VELMORA_TRY(preferences::require_capability(ctx.crud, "product_management"));
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  imports::recover_caller_import_job(ctx.data_path, kItems, session_id, caller, ctx.landed);
  // The session's state is checked first, and the directory is removed only after the session call
  // has returned, so a refused discard leaves the files in place.
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, false, [&](crud::CrudContext& staging) -> Result<void> {
    return kStaging.checked(imports::require_import_session_ready_or_completed(staging));
  }));
  auto removed = imports::remove_import_session_dir(ctx.data_path, kItems, session_id);
  if (!removed) return db_unavailable(std::move(removed).error());
  return ItemImportSessionDeleted{true};
}

namespace {
Result<CommitResult> write_item_import(db::Connection& conn, const std::filesystem::path& data_path,
                                       const db::TerminalContext& terminal, const ItemImportJobRun& run);
}  // namespace

Result<CommitResult> run_item_import_entry(db::Connection& conn, const std::filesystem::path& data_path,
                                           const db::TerminalContext& terminal, const ItemImportJobRun& run) {
  // A page cache that holds the catalog's indexes for the run (pages are
  // decrypted again on each miss), the connection's own size again after.
  auto cache = db::query_int(conn, "PRAGMA cache_size");
  if (cache) (void)conn.exec("PRAGMA cache_size = -131072");
  auto outcome = write_item_import(conn, data_path, terminal, run);
  if (cache) (void)conn.exec("PRAGMA cache_size = " + std::to_string(*cache));
  return outcome;
}

namespace {
Result<CommitResult> write_item_import(db::Connection& conn, const std::filesystem::path& data_path,
                                       const db::TerminalContext& terminal, const ItemImportJobRun& run) {
  return imports::run_import_commit<CommitResult>(
      conn, data_path, terminal, kItems, run.session_id, run.token_digest, run.job_id, "item import commit failed",
      [&](crud::CrudContext& shop, crud::CrudContext& staging, const auto& save_progress) {
        // Each progress report is a complete running record in which only the processed count
        // differs, so readers parse it just like the first and last ones.
        auto progress = [&](std::uint64_t processed) {
          return save_progress(write_job_status(
              JobStatus{run.job_id, JobState::Running, ItemImportJobStage::Processing,
                        static_cast<std::int64_t>(run.total_rows), static_cast<std::int64_t>(processed), std::nullopt,
                        std::nullopt}));
        };
        return commit_item_import(shop, run.policies, progress, staging);
      });
}
}  // namespace

JobStatus item_import_terminal_record(const ItemImportJobRun& run, const Result<CommitResult>& outcome) {
  const auto total = static_cast<std::int64_t>(run.total_rows);
  JobStatus status{run.job_id, JobState::Succeeded, ItemImportJobStage::Processing, total, total, std::nullopt,
                   std::nullopt};
  if (outcome) {
    status.result = *outcome;
  } else {
    // A failed run reports 0 processed rows even if progress had been saved on the way: with 120
    // rows and a failure after 80, the last record says 0 of 120 and carries the error's message.
    // A success reports 120 of 120 with the result.
    status.status = JobState::Failed;
    status.processed_rows = 0;
    status.error = outcome.error().message;
  }
  return status;
}

}  // namespace velmora::catalog
