#include "app/startup/backend_main.hpp"
#include "app/bindings/feature_actions.hpp"


#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/state/app_state.hpp"
#include "app/state/app_state_certificate.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/state/background_loops.hpp"
#include "app/startup/bootstrap_payload.hpp"
#include "app/startup/contract_export.hpp"
#include "app/startup/data_folder_lock.hpp"
#include "app/process/fatal_stop.hpp"
#include "app/fiscal_send/fiscal_send.hpp"
#include "app/startup/background_loop_table.hpp"
#include "app/process/runtime.hpp"
#include "app/startup/backend_settings.hpp"
#include "app/startup/serve.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "base/reply.hpp"
#include "base/task_boundary.hpp"
#include "base/tls_key_log.hpp"
#include "database/db_gates.hpp"
#include "database/db_key_source.hpp"
#include "database/wal_checkpoint.hpp"
#include "fiscal/fiscal_certificate_import.hpp"
#include "fiscal/tax_office_endpoints.hpp"
#include "imports/import_commit_gate.hpp"
#include "imports/staging_store.hpp"
#include "print/html_pdf.hpp"

namespace velmora::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend";
constexpr int kEmbeddedSchemaSqlFiles = 3;
constexpr int kEmbeddedMigrationSqlFiles = 4;
// The stop: the WebSocket peers get this long to answer the close (beside
// the listeners' drain, a second); the write in progress may run until
// `kDatabaseCloseBy` after the stop was asked; whatever still runs at
// `kStopLimit` is left to the end of the process.
constexpr std::chrono::milliseconds kChannelCloseLimit{1000};
constexpr std::chrono::milliseconds kDatabaseCloseBy{3000};
constexpr std::chrono::milliseconds kStopLimit{3500};
// An import write already committing at kDatabaseCloseBy may end until this
// long before kStopLimit.
constexpr std::chrono::milliseconds kImportCommitMargin{100};
// A backend still ending on the data folder (its stop is bounded by
// kStopLimit) is waited for this long before the start is refused.
constexpr std::chrono::milliseconds kDataFolderLockWait{10000};
// The exit status of a stop that could not close the database cleanly (a
// write still running, a WAL left unemptied, the bound reached): every
// write answered is kept, but the next open has the WAL to take in.
constexpr int kUncleanStopStatus = 1;
// The exit status of a start stopped (a stop signal, standard input ended)
// before it served: refused as at its port, the folder as it found it.
constexpr int kStoppedStartStatus = 102;
// The soft descriptor limit once raised at start.
std::uint64_t descriptor_limit = 0;

// Removes import sessions past their lifetime; the count removed.
TextResult<std::size_t> remove_expired_import_sessions(const fs::path& data_path) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return imports::remove_expired_import_sessions(data_path, now.count());
}

bool write_file(const fs::path& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) {
    error = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  return true;
}

// Asks every open /ws socket to go away (1001) once the stop is asked; the
// print tasks still unacknowledged then are logged as failed.
net::awaitable<void> close_channels_at_stop(std::shared_ptr<StopRequest> stop, std::shared_ptr<AppState> state) {
  co_await stop->wait();
  co_await state->open_channels->close_all(kChannelCloseLimit);
  printing::fail_remaining_print_tasks(*state->print_hub);
}

// Once the stop is asked the process ends within kStopLimit.
void bound_the_stop(StopCause cause) {
  end_process_after(kStopLimit, kUncleanStopStatus, [cause] {
    logging::warn(kTarget, "backend stop past its limit, ending without the work still running",
                  {{"limit_ms", kStopLimit.count()}});
    logging::emit_last(logging::Level::Info, kTarget, "backend stopped", {{"cause", stop_cause_name(cause)}});
  });
}

// A start stopped before it served ends as one refused there.
[[noreturn]] void end_stopped_start(const DataFolderLockOutcome& locked, StopCause cause) {
  claim_process_end();
  remove_made_data_folder(locked);
  logging::emit_last(logging::Level::Warn, kTarget, "backend start stopped before serving",
                     {{"cause", stop_cause_name(cause)}});
  exit_process(kStoppedStartStatus);
}

net::awaitable<void> run_service() {
  using namespace net::experimental::awaitable_operators;
  restrict_new_file_modes();
  if (auto checked = check_backend_settings(); !checked) {
    fatal_stop("failed to read backend settings: " + checked.error());
  }
  logging::install_console_logging();
  auto payload = load_bootstrap_payload();
  if (!payload.ok()) fatal_stop("failed to read backend bootstrap: " + payload.error());
  // Before anything reads or cleans the folder: a backend still ending on it
  // is waited for, and said at once; a folder not locked is not served.
  auto locked = lock_data_folder(payload->user_data_path, kDataFolderLockWait, [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  });
  if (locked.kind != DataFolderLock::Taken) fatal_stop("failed to lock the data folder: " + locked.text);
  // However the process ends from here, the lock file's pid goes first.
  run_before_process_end(clear_data_folder_pid);
  if (!locked.text.empty()) logging::warn(kTarget, "data folder lock file unavailable", {{"error", locked.text}});
  // Standard input past the start-up line, SIGINT, SIGTERM and SIGHUP ask
  // the stop from here on.
  auto executor = co_await net::this_coro::executor;
  auto stop = std::make_shared<StopRequest>(executor);
  net::co_spawn(executor, ask_stop_on_signals(stop, bound_the_stop), LogEscapes{"stop signals"});
  // The ports next, before the folder is read or written: a start refused
  // for them, or stopped while it waits for them, leaves a folder as it
  // found it, none where there was none.
  // Named, not a temporary of the co_await's expression: g++ 12 may end such
  // a temporary twice, and with it a reference to the stop.
  const ShutdownSignal stop_asked = [stop] { return stop->wait(); };
  auto ports = co_await reserve_backend_ports(executor, payload->frontend_runtime, stop_asked);
  if (!ports.ok()) {
    if (const auto cause = stop->cause()) end_stopped_start(locked, *cause);
    remove_made_data_folder(locked);
    fatal_stop(ports.error());
  }
  for (const auto& failure : tighten_private_tree(payload->user_data_path)) {
    logging::warn(kTarget, "user data file mode could not be tightened", {{"error", failure}});
  }
  logging::info(kTarget, "backend embedded sql assets ready",
                {{"tables_sql_path", "schema/database/01_tables.sql"},
                 {"indexes_sql_path", "schema/database/02_indexes.sql"},
                 {"triggers_sql_path", "schema/database/03_triggers.sql"},
                 {"embedded_schema_sql_files", kEmbeddedSchemaSqlFiles},
                 {"embedded_migration_sql_files", kEmbeddedMigrationSqlFiles}});
  // Test builds let VELMORA_FISCAL_PEERS point the tax offices elsewhere.
  logging::info(kTarget, "tax office addresses",
                {{"peer_override", fiscal::fiscal_test_peers_built() ? "VELMORA_FISCAL_PEERS" : "none"}});
  BackendBootstrapPayload settings = std::move(payload).value();
  std::shared_ptr<AppState> state = build_app_state(
      settings.backend_hmac_secret, settings.fiscal_certificate_password, fs::path(settings.user_data_path),
      fs::path(settings.cloudflared_binary_path), settings.control_plane_origin, settings.app_version);
  logging::info(kTarget, "descriptor limit",
                {{"open_files", descriptor_limit}, {"websocket_places", state->open_channels->bounds().most_open}});
  log_settings_in_force(*state);
  install_background_loops(*state, co_await net::this_coro::executor, background_loops());
  if (auto spawn_failure = start_background_loops(state, LoopStart::Program)) {
    logging::error(kTarget, "failed to spawn thread", {{"error", *spawn_failure}});
  }
  install_fiscal_sending(*state);

  auto removed = remove_expired_import_sessions(state->user_data_path);
  if (!removed.ok()) {
    logging::warn(kTarget, "import session cleanup failed", {{"error", removed.error()}});
  } else if (*removed > 0) {
    logging::info(kTarget, "expired import sessions removed", {{"removed", *removed}});
  }
  fiscal::remove_unfinished_certificate_imports(state->user_data_path);
  if (const auto left = db::remove_unfinished_key_source_writes(state->user_data_path); left > 0) {
    logging::info(kTarget, "unfinished key source copies removed", {{"removed", static_cast<std::int64_t>(left)}});
  }
  if (const auto kept = db::unfinished_key_source_copies(state->user_data_path); !kept.empty()) {
    // Beside a pos.db without a key source that reads: one may be it.
    logging::warn(kTarget, "unfinished key source copies kept, one may be the key source under another name",
                  {{"data_folder", state->user_data_path.string()}, {"copies", db::listed_key_source_copies(kept)}});
  }
  hold_certificate_candidates(*state, std::move(*settings.fiscal_certificate_pending_passwords));
  auto pruned = prune_export_files(state->user_data_path, std::chrono::nanoseconds::zero());
  if (!pruned.ok()) logging::warn(kTarget, "prepared file cleanup failed", {{"error", pruned.error().message()}});
  if (const auto stale = print::prune_stale_html_pdf_folders(); stale > 0) {
    logging::info(kTarget, "stale PDF render folders removed", {{"removed", stale}});
  }

  co_await (serve_backend(std::move(ports).value(), std::move(settings.frontend_runtime), state,
                          [stop] { return stop->wait(); }) &&
            close_channels_at_stop(stop, state));

  // The listeners and channels are closed: what runs now is work already
  // begun. The write in progress finishes within the bound, or is left to the
  // process's end and its journal.
  stop_background_loops(*state);
  stop_fiscal_sending(*state);
  const auto left = stop->asked_at() + kDatabaseCloseBy - std::chrono::steady_clock::now();
  auto closed = co_await db::close_database_access_within(
      state->database, std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                std::chrono::milliseconds::zero()));
  if (!closed.ok()) logging::error(kTarget, "database close failed", {{"error", app_error_display(closed.error())}});
  if (closed.ok() && *closed == db::StopClose::WriteLeftRunning) {
    // No import write commits from here on; one already committing is waited for.
    const auto by = stop->asked_at() + kStopLimit - kImportCommitMargin - std::chrono::steady_clock::now();
    const auto imports_stopped = imports::stop_import_commits(
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(by), std::chrono::milliseconds::zero()));
    if (imports_stopped.ended > 0 || imports_stopped.committing > 0) {
      logging::warn(kTarget, "import write committing at the stop, waited for",
                    {{"ended", imports_stopped.ended}, {"still_committing", imports_stopped.committing}});
    } else {
      logging::warn(kTarget, "database write still running at the stop, left unfinished",
                    {{"limit_ms", kDatabaseCloseBy.count()}});
    }
  }
  if (closed.ok() && *closed == db::StopClose::WalLeft) {
    logging::warn(kTarget, "database WAL left unemptied at the stop, a reader still in it",
                  {{"limit_ms", kDatabaseCloseBy.count()}, {"wal_bytes", db::wal_file_bytes(state->database)}});
  }
  const bool clean = closed.ok() && *closed == db::StopClose::Checkpointed;
  claim_process_end();
  logging::emit_last(logging::Level::Info, kTarget, "backend stopped",
                     {{"cause", stop_cause_name(stop->cause().value_or(StopCause::Interrupt))}});
  exit_process(clean ? 0 : kUncleanStopStatus);
}

}  // namespace

void export_contracts(const std::string& output) {
  CompiledContracts contracts = write_compiled_contracts();
  fs::path path(output);
  if (!path.has_filename()) fatal_stop("contract directory");
  fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) fatal_stop("create contract directory: " + ec.message());
  std::string error;
  if (!write_file(path, contracts.compiled_contracts, error)) fatal_stop("write compiled contracts: " + error);
  if (!write_file(folder / "action-calls.ts", contracts.registered_calls, error)) {
    fatal_stop("write registered calls: " + error);
  }
}

net::awaitable<void> async_main(std::vector<std::string> args) {
  if (args.size() > 1 && args[1] == "--export-contracts") {
    if (args.size() < 3) fatal_stop("contract export requires an output file");
    export_contracts(args[2]);
    co_return;
  }
  co_await run_service();
}

int backend_main(int argc, char** argv) {
  // First, before any thread or TLS client: no TLS secret leaves the process
  // or its children, whatever the environment names.
  drop_tls_key_log_settings();
  // A closed standard output or peer is a failed write, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before anything reads the limit: the channels' bound in all keeps a
  // reserve under it (configured_channel_bounds).
  descriptor_limit = raise_descriptor_limit();
  if (auto registered = register_feature_actions(); !registered) {
    fatal_stop("failed to register actions: " + registered.error());
  }
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    fatal_stop(std::string("Failed building the Runtime: ") + e.what());
  }
  std::vector<std::string> args(argv, argv + argc);
  net::co_spawn(runtime->io, async_main(std::move(args)), [&runtime](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        fatal_stop(std::string("backend main failed: ") + e.what());
      }
    }
    runtime->io.stop();
  });
  runtime->run_on_workers();
  runtime->stop();
  return 0;
}

}  // namespace velmora::app
