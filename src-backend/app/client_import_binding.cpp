/*
 * Connects the client import to the shared after-commit job services. On the request side, a
 * started run becomes a RunClientsImportJob effect; on the job side, the installed services turn
 * such an input back into a run, execute it on a connection and record how it ended. Both services
 * are chained by owner: "clients" is handled here, and any other owner goes to the handler that
 * was installed before, if there is one.
 */
#include "app/client_import_binding.hpp"

#include "app/after_commit.hpp"
#include "app/app_state.hpp"
#include "base/json_writer.hpp"
#include "clients/client_import_rows.hpp"
#include "imports/import_jobs.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kOwner = "clients";

// Reverses the mapping in client_import_effects, so a run field added to one has to be added to
// the other. The terminal is not part of the run and is passed to the import separately.
clients::ClientImportJobRun job_run_of(const ImportJobInput& input) {
  clients::ClientImportJobRun run;
  run.session_id = input.session_id;
  run.job_id = input.job_id;
  run.total_rows = static_cast<std::int64_t>(input.total_rows);
  run.token_digest = input.token_digest;
  run.policies = clients::client_import_policies_of(input.field_policies);
  return run;
}

}  // namespace

clients::ClientImportContext open_client_import_context(HandlerContext& hc) {
  return clients::ClientImportContext{hc.crud, hc.app.user_data_path, std::nullopt};
}

std::vector<AfterCommitEffect> client_import_effects(clients::ClientImportContext& ctx) {
  std::vector<AfterCommitEffect> effects;
  // Without a started run the list stays empty, so the request schedules no job.
  if (!ctx.started) return effects;
  auto& run = *ctx.started;
  ImportJobInput input;
  input.terminal = ctx.crud.scope;
  input.session_id = run.session_id;
  input.job_id = run.job_id;
  input.total_rows = static_cast<std::uint64_t>(run.total_rows);
  input.token_digest = run.token_digest;
  // Policies are held by position, in the order of kClientImportFields, but travel in the input
  // keyed by field name.
  for (std::size_t i = 0; i < clients::kClientImportFields.size(); ++i) {
    input.field_policies[std::string(clients::client_import_field_name(clients::kClientImportFields[i]))] =
        run.policies[i];
  }
  input.live_job = run.live;
  effects.emplace_back(RunClientsImportJob{std::move(input)});
  return effects;
}

void install_client_import_job_services(AppState& state) {
  const std::filesystem::path data_path = state.user_data_path;
  auto& services = state.after_commit_services;
  // Taken before the assignment below replaces it; otherwise the fallback for other owners would
  // be lost.
  auto other_entry = services.import_job_entry;
  services.import_job_entry = [data_path, other_entry](std::string_view owner,
                                                       const ImportJobInput& input) -> ImportJobBody {
    if (owner != kOwner) return other_entry ? other_entry(owner, input) : ImportJobBody{};
    // Captures the path and input by value, because the body can run after the caller's input
    // reference has ended.
    return [data_path, input](db::Connection& conn) -> Result<db::WriteOutput<ImportJobOutcome>> {
      auto counts = clients::run_client_import_entry(conn, data_path, input.terminal, job_run_of(input));
      if (!counts) return std::move(counts).error();
      db::WriteOutput<ImportJobOutcome> out;
      // The row total is repeated from the input, not recounted; the run's own counts go along as
      // JSON.
      out.value = ImportJobOutcome{true, input.total_rows, std::nullopt, json::encode(*counts)};
      // The whole tenant learns of the rows, the committing terminal too.
      out.origin.scope = db::PublishScope::Store;
      out.origin.terminal = input.terminal;
      return out;
    };
  };
  auto other_terminal = services.persist_import_job_terminal_status;
  services.persist_import_job_terminal_status = [other_terminal](const std::filesystem::path& user_data,
                                                                 std::string_view owner, const std::string& session_id,
                                                                 const ImportJobTerminalStatus& status, bool succeeded) {
    if (owner != kOwner) {
      if (other_terminal) other_terminal(user_data, owner, session_id, status, succeeded);
      return;
    }
    clients::ClientImportCommitJobStatusPayload record;
    if (succeeded) {
      // Keeps its default values when the commit result is absent or does not decode; the job is
      // still recorded as succeeded.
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
    // Reached for both outcomes, with the success flag passed beside the serialized record.
    imports::finish_import_job(user_data, imports::ImportOwner::Clients, session_id, status.job_id,
                               clients::write_client_import_job_status(record), succeeded);
  };
}

}  // namespace velmora::app
