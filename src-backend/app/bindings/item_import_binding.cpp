/*
 * Connects catalog item imports to the app's import job machinery. A handler opens a context over
 * its own database scope; if an action started a job in that context, the run becomes a
 * RunImportJob effect carrying an ImportJobInput. The job body turns that input back into a
 * catalog run for the write, and the terminal functions encode and store the final status.
 */
#include "app/bindings/item_import_binding.hpp"

#include "app/state/app_state.hpp"
#include "base/json_writer.hpp"
#include "imports/import_jobs.hpp"

namespace velmora::app {
namespace {

// Reverse of the copy in item_import_effects: field policies cross between run and input by hand
// in both places, so a change to one needs the other.
catalog::ItemImportJobRun job_run_of(const ImportJobInput& input) {
  auto run = import_job_run_of<catalog::ItemImportJobRun>(input);
  for (const auto& [field, overwrite] : input.field_policies) run.policies[field] = overwrite;
  return run;
}

}  // namespace

catalog::ItemImportContext open_item_import_context(HandlerContext& hc) {
  return catalog::ItemImportContext{hc.crud, hc.app.user_data_path, std::nullopt,
                                    landed_job_record(hc.app.after_commit_services.import_kinds, hc.crud.db)};
}

std::vector<AfterCommitEffect> item_import_effects(catalog::ItemImportContext& ctx) {
  std::vector<AfterCommitEffect> effects;
  // started is nullopt when the context is opened, so an action that starts no job yields an empty
  // list.
  if (!ctx.started) return effects;
  auto& run = *ctx.started;
  auto input = import_job_input_of(ctx.crud.scope, run);
  for (const auto& [field, overwrite] : run.policies) input.field_policies[field] = overwrite;
  effects.emplace_back(RunImportJob{imports::ImportOwner::Items, std::move(input)});
  return effects;
}

ImportJobBody item_import_job_body(const std::filesystem::path& user_data, const ImportJobInput& input) {
  return import_job_write(user_data, input,
                          [](db::Connection& conn, const std::filesystem::path& data_path,
                             const ImportJobInput& job) -> Result<boost::json::value> {
                            auto counts = catalog::run_item_import_entry(conn, data_path, job.terminal, job_run_of(job));
                            if (!counts) return std::move(counts).error();
                            return json::encode(*counts);
                          });
}

std::string item_import_terminal_record(const ImportJobTerminalStatus& status, bool succeeded) {
  catalog::JobStatus record{status.job_id,
                            succeeded ? catalog::JobState::Succeeded : catalog::JobState::Failed,
                            catalog::ItemImportJobStage::Processing,
                            static_cast<std::int64_t>(status.total_rows),
                            static_cast<std::int64_t>(status.processed_rows),
                            status.error,
                            std::nullopt};
  // A commit result that is absent or does not decode leaves result empty, and the record is still
  // written with its state and row counts.
  if (status.commit_result) {
    auto counts = json::decode_value<catalog::CommitResult>(*status.commit_result);
    if (counts) record.result = *counts;
  }
  return catalog::write_job_status(record);
}

void record_item_import_terminal_status(const std::filesystem::path& user_data, const std::string& session_id,
                                        const ImportJobTerminalStatus& status, bool succeeded) {
  // The same succeeded flag picks the state inside the record text and is passed beside it, so the
  // two agree.
  imports::finish_import_job(user_data, imports::ImportOwner::Items, session_id, status.job_id,
                             item_import_terminal_record(status, succeeded), succeeded);
}

}  // namespace velmora::app
