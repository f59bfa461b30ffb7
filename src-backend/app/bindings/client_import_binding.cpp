#include "app/bindings/client_import_binding.hpp"

#include "app/state/app_state.hpp"
#include "base/json_writer.hpp"
#include "clients/client_import_rows.hpp"
#include "imports/import_jobs.hpp"

namespace velmora::app {
namespace {

clients::ClientImportJobRun job_run_of(const ImportJobInput& input) {
  auto run = import_job_run_of<clients::ClientImportJobRun>(input);
  run.policies = clients::client_import_policies_of(input.field_policies);
  return run;
}

}  // namespace

clients::ClientImportContext open_client_import_context(HandlerContext& hc) {
  return clients::ClientImportContext{hc.crud, hc.app.user_data_path, std::nullopt,
                                      landed_job_record(hc.app.after_commit_services.import_kinds, hc.crud.db)};
}

std::vector<AfterCommitEffect> client_import_effects(clients::ClientImportContext& ctx) {
  std::vector<AfterCommitEffect> effects;
  if (!ctx.started) return effects;
  auto& run = *ctx.started;
  auto input = import_job_input_of(ctx.crud.scope, run);
  for (std::size_t i = 0; i < clients::kClientImportFields.size(); ++i) {
    input.field_policies[std::string(clients::client_import_field_name(clients::kClientImportFields[i]))] =
        run.policies[i];
  }
  effects.emplace_back(RunImportJob{imports::ImportOwner::Clients, std::move(input)});
  return effects;
}

ImportJobBody client_import_job_body(const std::filesystem::path& user_data, const ImportJobInput& input) {
  return import_job_write(user_data, input,
                          [](db::Connection& conn, const std::filesystem::path& data_path,
                             const ImportJobInput& job) -> Result<boost::json::value> {
                            auto counts = clients::run_client_import_entry(conn, data_path, job.terminal, job_run_of(job));
                            if (!counts) return std::move(counts).error();
                            return json::encode(*counts);
                          });
}

std::string client_import_terminal_record(const ImportJobTerminalStatus& status, bool succeeded) {
  clients::ClientImportCommitJobStatusPayload record;
  if (succeeded) {
    clients::ClientImportCommitPayload counts;
    if (status.commit_result) {
      auto decoded = json::decode_value<clients::ClientImportCommitPayload>(*status.commit_result);
      if (decoded) counts = *decoded;
    }
    record = clients::succeeded_client_import_job_status(status.job_id, static_cast<std::int64_t>(status.total_rows),
                                                         counts);
  } else {
    // The shop transaction was rolled back: no row of the run stays.
    record = clients::failed_client_import_job_status(status.job_id, static_cast<std::int64_t>(status.total_rows), 0,
                                                      status.error.value_or("import job failed"));
  }
  return clients::write_client_import_job_status(record);
}

void record_client_import_terminal_status(const std::filesystem::path& user_data, const std::string& session_id,
                                          const ImportJobTerminalStatus& status, bool succeeded) {
  imports::finish_import_job(user_data, imports::ImportOwner::Clients, session_id, status.job_id,
                             client_import_terminal_record(status, succeeded), succeeded);
}

}  // namespace velmora::app
