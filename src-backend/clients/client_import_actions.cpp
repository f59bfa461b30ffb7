/*
 * Runs the client import from mapped file rows to the job that writes clients. A preview maps raw
 * rows to client fields, drops duplicates and stores checked rows in the session's staging
 * database; row updates, repairs and removals then change that draft and reclassify it. A commit
 * claims the draft for a background job and leaves the run in ctx.started, and
 * run_client_import_entry later carries it out. Validation reads the shop database, while the
 * draft itself is written only to staging. Page, status and discard first recover a job left over
 * from an earlier run.
 */
#include "clients/client_import_actions.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "clients/client_import_checks.hpp"
#include "clients/client_import_rows.hpp"
#include "database/entry_transaction.hpp"
#include "imports/import_commit.hpp"
#include "imports/import_jobs.hpp"
#include "imports/raw_row_pages.hpp"
#include "imports/raw_rows.hpp"
#include "shop/shop_context.hpp"

namespace velmora::clients {
namespace {

using imports::ImportOwner;
constexpr ImportOwner kClients = ImportOwner::Clients;

// Refusals raised here are built by the same function as a bad tax id on client creation, so they
// share its error code.
AppError invalid(std::string text) { return tax_id_validation_error(std::move(text)); }

// Decides by wording whether a staging message is public. A message that loses its "client import
// " or "page" prefix stops matching, so reword such texts with care.
bool public_text(std::string_view text) {
  return imports::is_public_import_text(text) || text.starts_with("client import ") || text.starts_with("page") ||
         text == "client_name cannot be set empty";
}

// Ties the owner, the wording test and the error builder together, so the staging calls below turn
// their errors into answers in one way.
constexpr imports::StagingAnswers kStaging{kClients, &public_text, &invalid};

// A row without any cells counts as blank too, since all_of holds for an empty list.
bool blank_row(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return trim_white_space(c).empty(); });
}

// Checks and stores a batch of mapped rows that survived the duplicate check.
Result<void> stage_batch(crud::CrudContext& staging, crud::CrudContext& shop,
                         const std::vector<std::pair<std::int64_t, ClientImportSourcePayload>>& batch) {
  // The rows are compared with the shop's data but stored in staging; the whole batch is validated
  // before its first insert.
  VELMORA_ASSIGN_OR_RETURN(auto rows, validate_client_import_rows(shop, batch));
  for (const auto& row : rows) VELMORA_TRY(kStaging.checked(insert_client_import_row(staging, row)));
  return {};
}

// Applies each repair to the staged rows that the loader returns for its field, chunk by chunk.
// Repairs run in the given order, so a later one sees what an earlier one stored.
Result<void> apply_client_import_issue_repairs(crud::CrudContext& staging, crud::CrudContext& shop,
                                               std::vector<ClientImportIssueRepairBody> repairs) {
  using A = ImportIssueRepairAction;
  for (auto& repair : repairs) {
    // This first pass trims and vets all repairs before any row is changed, so a forbidden one
    // late in the list is found in time.
    if (repair.value) repair.value = std::string(trim_white_space(*repair.value));
    if (repair.action == A::SetEmpty && repair.field == ClientImportField::ClientName) {
      return invalid("client_name cannot be set empty");
    }
  }
  for (const auto& repair : repairs) {
    // Only SetValue carries a value; for SetEmpty this stays null, which clears the field.
    std::optional<std::string> value = repair.action == A::SetValue ? repair.value : std::nullopt;
    std::int64_t after = 0;
    while (true) {
      VELMORA_ASSIGN_OR_RETURN(auto chunk,
                               kStaging.checked(load_client_import_rows_after(staging, after, kClientImportChunk, repair.field)));
      if (chunk.empty()) break;
      // The cursor follows raw_row_index and not an offset, so rows that drop out of the selection
      // once repaired or removed cannot make the next chunk skip others.
      after = chunk.back().raw_row_index;
      if (repair.action == A::DeleteRows) {
        for (const auto& row : chunk) VELMORA_TRY(kStaging.checked(set_client_import_row_removed(staging, row.import_row_id)));
        continue;
      }
      std::vector<std::pair<std::int64_t, ClientImportSourcePayload>> repaired;
      for (const auto& row : chunk) {
        repaired.emplace_back(row.raw_row_index, replace_client_import_source_value(row.source, repair.field, value));
      }
      // The whole row is validated again, not just the repaired field, so the stored findings
      // belong to the new source values.
      VELMORA_ASSIGN_OR_RETURN(auto rechecked, validate_client_import_rows(shop, repaired));
      for (const auto& row : rechecked) VELMORA_TRY(kStaging.checked(store_client_import_row(staging, row)));
    }
  }
  return {};
}

}  // namespace

ClientImportPolicies client_import_policies_of(const std::map<std::string, bool, std::less<>>& by_name) {
  ClientImportPolicies out{};
  for (std::size_t i = 0; i < kClientImportFields.size(); ++i) {
    auto at = by_name.find(client_import_field_name(kClientImportFields[i]));
    // Names absent from the map give false, and unknown names are ignored: {"phone": true}
    // overwrites phone and nothing else.
    out[i] = at != by_name.end() && at->second;
  }
  return out;
}

// Builds the draft from scratch: checks the mapping, walks the raw rows in index order, stages the
// survivors in batches and answers with the first page.
Result<ClientImportPreviewPayload> preview_client_import(ClientImportContext& ctx, const SignedInSession& caller,
                                                         ClientImportPreviewBody in) {
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  if (in.mapping.start_row < 1) return invalid("mapping.start_row must be a positive integer");
  ClientImportColumns columns{};
  for (const auto& binding : in.mapping.column_bindings) {
    auto name = std::string(trim_white_space(binding.field));
    auto field = parse_client_import_field(name);
    if (!field) return invalid("unsupported import field: " + name);
    // One slot per field, empty while unmapped. Two bindings for one field are refused, but two
    // fields may read the same column.
    auto& column = columns[static_cast<std::size_t>(*field)];
    if (column) return invalid(name + " column is duplicated");
    column = static_cast<std::size_t>(binding.column_index);
  }
  // Slots 0 to 2 are the three fields named in the message, so this test depends on the order of
  // the field enum.
  if (!columns[0] && !columns[1] && !columns[2]) return invalid("phone, client_tax_id or client_name column is required");

  ClientImportPreviewPayload out;
  out.import_session_id = in.import_session_id;
  // The flag is true for the actions that change staging and false for those that only read it.
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, true, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_TRY(kStaging.checked(imports::require_import_session_ready(staging)));
    // A second preview, say with another mapping, replaces the earlier draft. The seen identities
    // must go as well, or the rows of the previous run would make the new ones look like
    // duplicates.
    VELMORA_TRY(kStaging.checked(clear_client_import_staging(staging)));
    VELMORA_TRY(kStaging.checked(clear_client_import_seen_identities(staging)));
    // Raw rows are read through a handle of their own while the staging context writes the draft.
    auto reader = imports::open_import_session_db(ctx.data_path, kClients, session_id);
    if (!reader) return db_unavailable(std::move(reader).error());
    std::int64_t duplicates = 0;
    std::vector<std::pair<std::int64_t, ClientImportSourcePayload>> batch;
    std::int64_t after = 0;
    while (true) {
      VELMORA_ASSIGN_OR_RETURN(auto raw, kStaging.checked(imports::next_import_raw_rows(*reader, after)));
      if (raw.empty()) break;
      // Taken from the last raw row, whether or not it is kept, so a page of nothing but skipped
      // rows still moves the loop forward.
      after = raw.back().index;
      for (const auto& r : raw) {
        // Indexes are compared with start_row as they are: with start_row 2, a heading in row 1 is
        // skipped.
        if (std::cmp_less(r.index, in.mapping.start_row) || blank_row(r.cells)) continue;
        auto source = extract_client_import_source_values(columns, r.cells);
        // Runs in file order, so the first row with an identity is kept and later ones are only
        // counted.
        VELMORA_ASSIGN_OR_RETURN(bool duplicate, kStaging.checked(check_client_import_identity(staging, source)));
        if (duplicate) {
          ++duplicates;
          continue;
        }
        batch.emplace_back(r.index, std::move(source));
      }
      // Tested once per raw page, so a batch can grow past the chunk size by part of a page, and a
      // smaller one is carried into the next page.
      if (batch.size() >= kClientImportChunk) {
        VELMORA_TRY(stage_batch(staging, ctx.crud, batch));
        batch.clear();
      }
    }
    // The last rows seldom fill a batch and would be lost without this.
    if (!batch.empty()) VELMORA_TRY(stage_batch(staging, ctx.crud, batch));
    // Dropped duplicates leave no staged row behind, so their number has to be stored on its own,
    // before the page and its summary are read.
    VELMORA_TRY(kStaging.checked(write_removed_duplicates(staging, duplicates)));
    VELMORA_ASSIGN_OR_RETURN(auto page, kStaging.checked(read_client_import_page(staging, 1, 500, std::nullopt)));
    VELMORA_TRY(kStaging.checked(clear_client_import_seen_identities(staging)));
    out.summary = std::move(page.summary);
    out.rows = std::move(page.rows);
    out.pagination = page.pagination;
    return {};
  }));
  return out;
}

Result<ClientImportPagePayload> read_client_import_page_action(ClientImportContext& ctx, const SignedInSession& caller,
                                                               ClientImportPageQuery in) {
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  // A job that an earlier run left processing is settled first, so the page is read from the
  // session's resulting state.
  imports::recover_caller_import_job(ctx.data_path, kClients, session_id, caller, ctx.landed);
  ClientImportPagePayload out;
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, false, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_ASSIGN_OR_RETURN(out, kStaging.checked(read_client_import_page(staging, in.page, in.page_size, in.status)));
    return {};
  }));
  return out;
}

// Applies single-row edits first and issue repairs second, then reclassifies the draft once and
// answers with the requested page.
Result<ClientImportPagePayload> update_client_import_rows(ClientImportContext& ctx, const SignedInSession& caller,
                                                          ClientImportRowsBody in) {
  if (in.rows.empty() && in.issue_repairs.empty()) return invalid("client import draft change is required");
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  ClientImportPagePayload out;
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, true, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_TRY(kStaging.checked(imports::require_import_session_ready(staging)));
    if (in.rows.size() > kClientImportChunk) return invalid("client import row updates must fit one page");
    for (const auto& update : in.rows) {
      // The order must match kClientImportFields, because the loop below pairs the two by index.
      const ClearableText* members[] = {&update.phone,       &update.client_tax_id,  &update.client_name,
                                        &update.email,       &update.client_city,    &update.client_address,
                                        &update.client_postal_code, &update.description};
      // A member that is present but null counts as a change, since it clears the field; only a
      // row with every member absent is refused.
      if (std::none_of(std::begin(members), std::end(members), [](const auto* m) { return m->has_value(); })) {
        return invalid("client import row update is required");
      }
      VELMORA_ASSIGN_OR_RETURN(auto id, kStaging.checked(imports::parse_import_row_id(update.import_row_id)));
      VELMORA_ASSIGN_OR_RETURN(auto row, kStaging.checked(get_client_import_row(staging, id)));
      for (std::size_t i = 0; i < std::size(members); ++i) {
        if (members[i]->has_value()) {
          // Two dereferences reach the inner optional, so a null is handed on as a null and not as
          // an empty text.
          row.source = replace_client_import_source_value(row.source, kClientImportFields[i], **members[i]);
        }
      }
      // This check gets one row and cannot compare it with the rest of the draft; the
      // reclassification after the loop covers all rows.
      VELMORA_ASSIGN_OR_RETURN(auto rechecked, validate_client_import_rows(ctx.crud, {{row.raw_row_index, row.source}}));
      VELMORA_TRY(kStaging.checked(store_client_import_row(staging, rechecked.front())));
    }
    VELMORA_TRY(apply_client_import_issue_repairs(staging, ctx.crud, in.issue_repairs));
    VELMORA_TRY(kStaging.checked(reclassify_client_import_rows(staging, ctx.crud)));
    VELMORA_ASSIGN_OR_RETURN(out, kStaging.checked(read_client_import_page(staging, in.page, in.page_size, in.status)));
    return {};
  }));
  return out;
}

Result<ClientImportPagePayload> remove_client_import_row(ClientImportContext& ctx, const SignedInSession& caller,
                                                         ClientImportRemoveRowBody in) {
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  VELMORA_ASSIGN_OR_RETURN(auto row_id, kStaging.checked(imports::parse_import_row_id(in.import_row_id)));
  ClientImportPagePayload out;
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, true, [&](crud::CrudContext& staging) -> Result<void> {
    VELMORA_TRY(kStaging.checked(imports::require_import_session_ready(staging)));
    // The row is marked as removed, and the draft is reclassified afterwards because the standing
    // of other rows may have depended on it.
    VELMORA_TRY(kStaging.checked(set_client_import_row_removed(staging, row_id)));
    VELMORA_TRY(kStaging.checked(reclassify_client_import_rows(staging, ctx.crud)));
    VELMORA_ASSIGN_OR_RETURN(out, kStaging.checked(read_client_import_page(staging, in.page, in.page_size, in.status)));
    return {};
  }));
  return out;
}

// Accepts a commit and claims the draft, but writes no clients itself. The policies are checked
// before the session is touched.
Result<ClientImportJobStarted> start_client_import_commit(ClientImportContext& ctx, const SignedInSession& caller,
                                                          ClientImportCommitBody in) {
  std::map<ClientImportField, bool> by_field;
  for (const auto& policy : in.field_policies) {
    // emplace does not replace an existing entry, so a second policy for a field shows up here
    // instead of silently winning.
    if (!by_field.emplace(policy.field, policy.overwrite_existing).second) {
      return invalid("field_policies contains duplicate field " + std::string(client_import_field_name(policy.field)));
    }
  }
  ClientImportPolicies policies{};
  for (std::size_t i = 0; i < kClientImportFields.size(); ++i) {
    auto at = by_field.find(kClientImportFields[i]);
    // Together with the duplicate test this demands exactly one policy per field;
    // client_import_policies_of, by contrast, takes a missing one as false.
    if (at == by_field.end()) {
      return invalid("field_policies is missing field " + std::string(client_import_field_name(kClientImportFields[i])));
    }
    policies[i] = at->second;
  }
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  auto job_id = random_uuid_v4_hex();
  if (!job_id) return db_unavailable(std::move(job_id).error());

  imports::ImportClaimRules rules;
  rules.landed = ctx.landed;
  // Decides whether the draft can be claimed and how many rows the job will report. A single row
  // with an issue blocks the whole commit: 119 good rows and one bad one start nothing.
  rules.claimable_rows = [](crud::CrudContext& staging) -> Result<std::uint64_t> {
    auto summary = summarize_client_import_rows(staging);
    if (!summary) return kStaging.error(std::move(summary).error());
    if (summary->total == 0) return invalid_input("rows are required");
    if (summary->issue > 0) return invalid_input("import issue rows must be resolved before commit");
    return static_cast<std::uint64_t>(summary->total);
  };
  // The first record starts at 0 processed rows, with the total just counted.
  rules.start_record = [](std::string_view id, std::uint64_t total) {
    return write_client_import_job_status(
        new_client_import_job_status(std::string(id), static_cast<std::int64_t>(total), 0));
  };
  // Only tells whether a stored record can be parsed; the parsed value is dropped.
  rules.check_record = [](std::string_view record) -> TextResult<void> {
    VELMORA_TRY(parse_client_import_job_status(record));
    return {};
  };
  auto owner = imports::session_owner(caller);
  VELMORA_ASSIGN_OR_RETURN(auto claim,
                           imports::start_import_job(ctx.data_path, kClients, session_id, owner, *job_id, rules));
  // The claim may answer with the record of a job that already exists, so the id returned below
  // comes from the record and not from the fresh job_id.
  auto record = parse_client_import_job_status(claim.record);
  if (!record) return db_unavailable(std::move(record).error());
  // Only a newly started job is handed to the after-commit stage. For a repeated commit
  // ctx.started stays as it was, so the same job is not run twice.
  if (claim.started_now) {
    ctx.started = ClientImportJobRun{session_id, record->job_id, static_cast<std::int64_t>(claim.total_rows),
                                     owner.token_digest, policies, std::move(claim.live)};
  }
  return ClientImportJobStarted{record->job_id, record->status};
}

Result<ClientImportCommitJobStatusPayload> read_client_import_job_status(ClientImportContext& ctx,
                                                                         const SignedInSession& caller,
                                                                         ClientImportCommitStatusQuery in) {
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  imports::recover_caller_import_job(ctx.data_path, kClients, session_id, caller, ctx.landed);
  auto outcome =
      imports::read_import_job_status(ctx.data_path, kClients, session_id, imports::session_owner(caller), in.job_id);
  // The outcome covers a job id that is not known as well as a stored record, which is parsed into
  // the payload here.
  return imports::answer_import_job_status<ClientImportCommitJobStatusPayload>(
      std::move(outcome), "import job does not exist", &parse_client_import_job_status);
}

Result<ImportSessionDeleted> discard_client_import_session(ClientImportContext& ctx, const SignedInSession& caller,
                                                           ClientImportSessionQuery in) {
  VELMORA_ASSIGN_OR_RETURN(auto session_id, kStaging.checked(imports::parse_import_session_id(in.import_session_id)));
  imports::recover_caller_import_job(ctx.data_path, kClients, session_id, caller, ctx.landed);
  // The state is checked first, and the directory is removed only after the staging callback has
  // ended; a session that is neither ready nor completed keeps its files.
  VELMORA_TRY(kStaging.in_session(ctx.data_path, session_id, caller, false, [&](crud::CrudContext& staging) -> Result<void> {
    return kStaging.checked(imports::require_import_session_ready_or_completed(staging));
  }));
  auto removed = imports::remove_import_session_dir(ctx.data_path, kClients, session_id);
  if (!removed) return db_unavailable(std::move(removed).error());
  return ImportSessionDeleted{true};
}

// Carries out a started job. The shared commit runner supplies both database contexts and the
// progress writer; the callback adds only what is particular to clients.
Result<ClientImportCommitPayload> run_client_import_entry(db::Connection& conn, const std::filesystem::path& data_path,
                                                          const db::TerminalContext& terminal,
                                                          const ClientImportJobRun& run) {
  return imports::run_import_commit<ClientImportCommitPayload>(
      conn, data_path, terminal, kClients, run.session_id, run.token_digest, run.job_id, "client import commit failed",
      [&](crud::CrudContext& shop, crud::CrudContext& staging, const auto& save_progress) {
        // Turns a bare row count into a full status record with the job's id and total, so the
        // status action can parse it at any stage. The result of saving goes back to the commit
        // loop.
        auto progress = [&](std::int64_t processed) {
          return save_progress(
              write_client_import_job_status(new_client_import_job_status(run.job_id, run.total_rows, processed)));
        };
        return commit_client_import_rows(shop, run.policies, progress, staging);
      });
}

}  // namespace velmora::clients
