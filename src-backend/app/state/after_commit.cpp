/*
 * Carries out the effects that a committed change leaves to be done, handing each to the service
 * set for it in the state. Print tasks, photo removal and channel closing are called directly in
 * list order, while a fiscal send is spawned on the given executor. An import job gets a detached
 * thread that drives its database write on an io_context of its own, then turns the result into a
 * terminal status and records it.
 */
#include "app/state/after_commit.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "app/state/app_state.hpp"
#include "base/log.hpp"
#include "base/task_boundary.hpp"
#include "database/db_gates.hpp"

namespace velmora::app {
namespace net = boost::asio;

namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::after_commit";

using JobWrite = Result<db::WriteDone<ImportJobOutcome>>;

// Wrapped in optional: a spawned coroutine's result must be default-constructible.
net::awaitable<std::optional<JobWrite>> write_import_job(std::shared_ptr<AppState> state, ImportJobBody body) {
  // A missing body becomes an ordinary failed result, so the job still reaches its terminal
  // status.
  if (!body) co_return JobWrite(db_unavailable("import job entry is not available"));
  auto written = co_await db::run_database_write<ImportJobOutcome>(state->database, std::move(body));
  co_return std::optional<JobWrite>(std::move(written));
}

template <class F>
void start_thread(std::string_view task, F body) {
  // The catch covers only the creation of the thread. What the body throws is left to run_guarded
  // inside it, as an exception leaving a thread's function ends the process. `task` is only a
  // view, so its text must outlive the detached thread.
  try {
    std::thread([task, body = std::move(body)]() mutable { run_guarded(task, std::move(body)); }).detach();
  } catch (const std::system_error& e) {
    logging::error(kTarget, "failed to spawn thread", {{"error", e.what()}});
  }
}

}  // namespace

void close_ended_terminal_channels(AppState& state, const EndTerminalChannels& ended) {
  for (const auto& terminal_id : ended.terminal_ids) {
    state.open_channels->close_terminal(ended.tax_id, terminal_id, ws_channel::kClosePolicyViolation);
  }
}

// A run counts wholly or not at all: with 120 rows, success reports 120 processed, and a rolled
// back run reports 0 and its error.
ImportJobTerminalStatus import_job_terminal_status(imports::ImportOwner owner, const ImportJobInput& input,
                                                   const Result<db::WriteDone<ImportJobOutcome>>& written) {
  ImportJobTerminalStatus status;
  status.job_id = input.job_id;
  status.total_rows = input.total_rows;
  if (!written.ok()) {
    // The runner's own texts, else the error's public message; the detail is logged.
    const AppError& error = written.error();
    const std::string detail = error.detail.value_or("");
    // The prefix must stay the same as the one run_import_job_thread builds in its catch,
    // otherwise that text would no longer be recognised and the public message would take its
    // place.
    bool runner_text = detail == db::WRITE_GATE_CLOSED || detail.starts_with("database blocking task failed: ");
    status.error = runner_text ? detail : error.message;
    if (!runner_text && error.detail) {
      logging::warn(kTarget, "import job failed",
                    {{"import_owner", imports::import_owner_text(owner)},
                     {"job_id", input.job_id},
                     {"error", *error.detail}});
    }
    return status;
  }
  const ImportJobOutcome& outcome = written->value;
  if (outcome.succeeded) {
    status.status = ImportJobStatus::succeeded;
    status.processed_rows = input.total_rows;
    status.commit_result = outcome.commit_result;
  } else {
    // The shop transaction was rolled back: nothing of the run stays.
    status.error = outcome.error;
    status.processed_rows = 0;
  }
  return status;
}

void run_import_job_thread(imports::ImportOwner owner, std::shared_ptr<AppState> state, ImportJobInput input) {
  // A reference into the state, valid to the end because this function holds its own shared
  // pointer.
  const ImportKind& kind = import_kind(state->after_commit_services.import_kinds, owner);
  // `input` is not moved here, since the status below still needs its job, session and row count.
  ImportJobBody body = kind.job_body ? kind.job_body(state->user_data_path, input) : ImportJobBody{};
  // The thread drives the write itself, so the job outlives the request's executor.
  net::io_context io;
  auto future = net::co_spawn(io, write_import_job(state, std::move(body)), net::use_future);
  // Result has to hold something before the run; this is replaced by the write's result or by the
  // caught failure.
  JobWrite written = db_unavailable("import job did not run");
  try {
    io.run();
    // get() rethrows what escaped the coroutine, which leads to the catch below. The optional is
    // filled on both of the coroutine's return paths.
    written = std::move(*future.get());
  } catch (const std::exception& e) {
    written = db_unavailable(std::string("database blocking task failed: ") + e.what());
  }
  auto status = import_job_terminal_status(owner, input, written);
  if (kind.record_terminal_status) {
    kind.record_terminal_status(state->user_data_path, input.session_id, status,
                                status.status == ImportJobStatus::succeeded);
  }
}

// A service that is not set makes its effect a silent no-op. The list is consumed: jobs and inputs
// are moved out of it.
void dispatch_after_commit_effects(const std::shared_ptr<AppState>& state, net::any_io_executor executor,
                                   std::vector<AfterCommitEffect> effects) {
  const auto& services = state->after_commit_services;
  for (auto& effect : effects) {
    if (auto* print = std::get_if<QueuePrintTask>(&effect)) {
      if (services.enqueue_print_task) services.enqueue_print_task(*state, print->terminal_id, print->command);
    } else if (auto* fiscal = std::get_if<SendFiscalRecords>(&effect)) {
      if (services.run_fiscal_send) net::co_spawn(executor, services.run_fiscal_send(state, std::move(fiscal->job)),
                                                LogEscapes{"fiscal send"});
    } else if (auto* photos = std::get_if<RemoveGarmentPhotoFiles>(&effect)) {
      if (services.remove_garment_photo_files) services.remove_garment_photo_files(state->user_data_path, photos->file_names);
    } else if (auto* job = std::get_if<RunImportJob>(&effect)) {
      // Copied out because the thread can outlive `effects`, into which `job` points; the lambda
      // therefore owns the owner, the input and a share of the state.
      const auto owner = job->owner;
      start_thread(import_kind(services.import_kinds, owner).job_task,
                   [owner, state, input = std::move(job->input)]() mutable {
                     run_import_job_thread(owner, state, std::move(input));
                   });
    } else if (auto* ended = std::get_if<EndTerminalChannels>(&effect)) {
      close_ended_terminal_channels(*state, *ended);
    }
  }
}

}  // namespace velmora::app
