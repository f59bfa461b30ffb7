#include "app/state/startup_runner.hpp"


#include <thread>

#include "app/state/background_loops.hpp"
#include "database/change_hooks.hpp"
#include "database/db_connection.hpp"
#include "database/db_gates_blocking.hpp"
#include "database/entry_transaction.hpp"
#include "database/file_whole_check.hpp"
#include "database/revocation_mark.hpp"
#include "imports/import_jobs.hpp"
#include "shop/host_terminal_reads.hpp"
#include "shop/shop_context.hpp"
#include "base/free_space.hpp"
#include "base/freed_memory.hpp"
#include "base/log.hpp"
#include "schema/schema_sql.hpp"
#include "base/task_boundary.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::startup";

HostStartupState failed(HostStartupFailure reason, std::string message) {
  HostStartupState out;
  out.phase = HostStartupPhase::failed;
  out.reason_code = reason;
  out.message = std::move(message);
  return out;
}

// Host check of the start-up: the single active host row, or the failure state.
std::optional<HostStartupState> check_host(db::Connection& conn, std::optional<db::TerminalIdentityRow>& host) {
  auto rows = db::select_active_host_terminal_rows(conn);
  if (!rows) return failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, rows.error());
  auto single = db::check_single_host_terminal(*rows);
  if (!single || !*single) {
    return failed(HostStartupFailure::RUNTIME_STATE_INVALID, std::string(db::HOST_TERMINAL_TEXT));
  }
  host = std::move(*single);
  return std::nullopt;
}

// The import jobs an earlier process left running: those whose rows landed
// (their proof in `conn`) succeed, the others fail; before any request can
// reach them.
void recover_import_jobs(AppState& state, db::Connection& conn) {
  auto landed = landed_job_record(state.after_commit_services.import_kinds, conn.raw());
  auto recovered = imports::recover_import_jobs_at_start(state.user_data_path, landed);
  if (recovered.failed > 0) logging::info(kTarget, "interrupted import jobs failed", {{"count", recovered.failed}});
  if (recovered.succeeded > 0) {
    logging::info(kTarget, "interrupted import jobs completed from their committed rows",
                  {{"count", recovered.succeeded}});
  }
}

// Steps between opening the owner connection and removing its hooks.
HostStartupState bring_into_service(AppState& state, db::Connection& conn, const std::filesystem::path& db_path) {
  const std::int64_t target = schema::TARGET_SCHEMA_VERSION;
  auto version = db::read_schema_version(conn);
  if (version && *version > target) {
    return failed(HostStartupFailure::DB_NEWER_THAN_APP, db::newer_schema_text(*version, target));
  }
  db::ProgressSink sink = [&state](db::DatabaseMigrationStage stage, std::int64_t from, std::int64_t to,
                                   std::int64_t percent) {
    report_startup_progress(state.startup_state, stage, from, to, percent);
  };
  auto migrated = db::migrate_database(conn, db_path, sink, state.startup_services.derived_refresh);
  if (!migrated) {
    auto out = failed(HostStartupFailure::DB_MIGRATION_FAILED, migrated.error());
    std::lock_guard lock(state.startup_state.mutex);
    out.migration_progress = state.startup_state.state.migration_progress;
    if (out.migration_progress) out.migration_progress->stage = DatabaseMigrationStage::failed;
    return out;
  }
  report_startup_progress(state.startup_state, DatabaseMigrationStage::finalizing, target, target, 85);
  std::optional<db::TerminalIdentityRow> host;
  if (auto refused = check_host(conn, host)) return *refused;
  auto transaction = run_startup_transaction(state, conn);
  if (!transaction) return failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, transaction.error());
  recover_import_jobs(state, conn);
  report_startup_progress(state.startup_state, DatabaseMigrationStage::completed, target, target, 100);
  if (auto refused = check_host(conn, host)) return *refused;
  auto config = build_host_runtime_config(host, state.app_version);
  if (!config) return failed(HostStartupFailure::RUNTIME_STATE_INVALID, config.error());
  HostStartupState out;
  out.phase = HostStartupPhase::login;
  out.runtime_config = std::move(*config);
  return out;
}

// Whether requests may take the file after the start-up's outcome: served
// once in service; else refused with the start-up's own reason, also when
// it may pass (a busy file, a full disk: the file was not found whole
// either), until a later start brings it into service. A file that cannot
// be read as the shop's database is refused by file_damaged's caller.
void settle_file_standing(db::FileRefusal& file, const HostStartupState& outcome) {
  if (outcome.phase == HostStartupPhase::login) return file.serve();
  file.refuse(startup_refusal(outcome));
}

// A start-up that met the file itself at fault: named so in its message,
// whatever step met it.
HostStartupState file_damaged(const AppState& state, const std::string& fault, const std::string& failure) {
  // SQLite's "out of memory" after a page failing its check would mislead.
  if (fault == db::PAGE_FAILED_CHECK_TEXT) {
    logging::error(kTarget, "database file damaged or not opening with its key source",
                   {{"data_folder", state.user_data_path.string()}, {"fault", fault}});
  } else {
    logging::error(kTarget, "database file damaged or not opening with its key source",
                   {{"data_folder", state.user_data_path.string()}, {"fault", fault}, {"error", failure}});
  }
  return failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, std::string(db::FILE_DAMAGED_TEXT));
}

}  // namespace

db::FolderHolds folder_holds(const AppState& state) {
  auto holds = db::data_folder_holds(state.user_data_path);
  if (holds == db::FolderHolds::key_source_only && state.init_wrote_key_source.load()) return db::FolderHolds::no_shop;
  return holds;
}

std::optional<HostStartupState> partial_folder_state(db::FolderHolds holds, const std::filesystem::path& dir) {
  if (holds == db::FolderHolds::key_source_only) {
    return failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, std::string(db::DATABASE_MISSING_TEXT));
  }
  if (holds == db::FolderHolds::database_only) {
    return failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE,
                  db::with_key_source_copies_named(db::KEY_SOURCE_MISSING_TEXT, dir));
  }
  if (holds == db::FolderHolds::key_source_unreadable) {
    return failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE,
                  db::with_key_source_copies_named(db::KEY_SOURCE_UNREADABLE_TEXT, dir));
  }
  return std::nullopt;
}

std::string_view partial_folder_log_text(db::FolderHolds holds) {
  switch (holds) {
    case db::FolderHolds::key_source_only: return "database file missing beside its key source";
    case db::FolderHolds::database_only: return "database key source missing beside its database";
    case db::FolderHolds::key_source_unreadable: return "database key source unreadable beside its database";
    default: return "";
  }
}

std::optional<HostStartupState> full_disk_state(std::string_view failure, const std::filesystem::path& dir) {
  if (!failed_for_full_disk(failure, dir)) return std::nullopt;
  return failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, std::string(STARTUP_FULL_DISK_MESSAGE));
}

AppError startup_refusal(const HostStartupState& outcome) {
  std::string reason(startup_failure_text(outcome.reason_code.value_or(HostStartupFailure::DB_RUNTIME_UNAVAILABLE)));
  return db::file_refused_error(reason + ": " + outcome.message.value_or(std::string()));
}

TextResult<HostRuntimeConfig> build_host_runtime_config(const std::optional<db::TerminalIdentityRow>& host,
                                                        const std::string& app_version) {
  if (!host) return std::string(db::HOST_TERMINAL_TEXT);
  if (!host->api_key) return std::string("host terminal api_key is required");
  if (!host->device_uuid) return std::string("host terminal device_uuid is required");
  return HostRuntimeConfig{host->tax_id,      host->store_type, host->location_name, host->terminal_id,
                           host->terminal_name, *host->api_key,  app_version,         *host->device_uuid};
}

TextResult<void> run_startup_transaction(AppState& state, db::Connection& conn) {
  auto body = [&state](db::Connection& c) -> Result<bool> {
    // A database already at the current version gets indexes added since.
    if (auto indexed = c.exec(schema::indexes_sql()); !indexed) return db_unavailable(indexed.error());
    VELMORA_ASSIGN_OR_RETURN(db::TerminalContext host, db::require_host_terminal(c));
    VELMORA_TRY(shop_derived_registry());
    if (state.startup_services.reconcile_settings) {
      auto reconciled = state.startup_services.reconcile_settings(c, host);
      if (!reconciled) return db_unavailable(reconciled.error());
    }
    // Last: its statistics commit with this transaction, after every read above.
    if (auto analyzed = db::analyze_at_start(c); !analyzed) return db_unavailable(analyzed.error());
    return true;
  };
  auto done = db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite, body);
  if (!done) return app_error_display(done.error());
  db::note_start_statistics(conn);
  return {};
}

Result<HostStartupState> open_owner_database(const std::shared_ptr<AppState>& state, db::ExclusiveAccess access) {
  (void)access;  // held until this task ends
  const auto& gates = state->database;
  // A failure about the file is final, whichever step meets it: refused
  // here, unlike a busy file's, though both read DB_RUNTIME_UNAVAILABLE.
  auto refuse_damaged = [&](const std::string& fault, const std::string& failure) {
    auto outcome = file_damaged(*state, fault, failure);
    gates.file->refuse(startup_refusal(outcome));
    return outcome;
  };
  db::Connection conn;
  // What an unclean stop left beside the file stays as it is until the file
  // is found whole: a refused connection's close copies nothing into it.
  bool wal_beside = false;
  auto refuse_on = [&](db::Connection& refused, const std::string& fault, const std::string& failure) {
    if (wal_beside) db::keep_wal_at_close(refused);
    return refuse_damaged(fault, failure);
  };
  if (auto pooled = gates.write_pool->take()) {
    conn = std::move(*pooled);
  } else {
    std::optional<std::string> fault;
    wal_beside = db::wal_left_beside(gates.data_dir);
    if (wal_beside) {
      // Before a writer rebuilds the WAL's index or writes a frame.
      auto whole = db::check_file_whole(gates.data_dir, &fault);
      if (!whole && fault) return refuse_damaged(*fault, whole.error());
      if (!whole) return db_unavailable(whole.error());
    }
    auto opened = db::open_writer_connection(gates.data_dir, &fault);
    if (!opened && fault) return refuse_damaged(*fault, opened.error());
    if (!opened) return db_unavailable(opened.error());
    logging::debug(kTarget, "startup opened backend db owner",
                   {{"db_path", opened->path.string()},
                    {"tax_id", opened->source.tax_id},
                    {"terminal_id", opened->source.terminal_id}});
    conn = std::move(opened->connection);
  }
  auto cookie_before = db::query_int(conn, "PRAGMA schema_version");
  if (!cookie_before) {
    if (auto fault = db::file_fault(conn, cookie_before.error())) return refuse_on(conn, *fault, cookie_before.error());
  }
  if (!cookie_before) return db_unavailable(cookie_before.error());
  auto collector = db::install_change_hooks(conn);
  if (!collector) return std::move(collector).error();

  HostStartupState outcome;
  {
    // A migration may rebuild the caller rows under other table names.
    db::RevocationScope revoking;
    outcome = bring_into_service(*state, conn, gates.data_dir / db::DATABASE_FILE_NAME);
  }
  if (outcome.phase == HostStartupPhase::failed) {
    const std::string failure = outcome.message.value_or(std::string());
    if (auto fault = db::file_fault(conn, failure)) {
      // Not pooled: a page failing its check leaves it unable to read any more.
      (void)db::remove_change_hooks(conn);
      return refuse_on(conn, *fault, failure);
    }
  }
  // Under exclusive access still: no task reads or writes the file between
  // this outcome and the standing it gives.
  settle_file_standing(*gates.file, outcome);

  auto removed = db::remove_change_hooks(conn);
  if (!removed) return std::move(removed).error();
  auto cookie_after = db::query_int(conn, "PRAGMA schema_version");
  if (!cookie_after) return db_unavailable(cookie_after.error());
  db::PublishOrigin origin{db::PublishScope::All, {}};
  (void)db::complete_write_and_publish(**collector, origin, *cookie_before != *cookie_after, *gates.realtime,
                                       *gates.invalidation);
  // The start-up's working set (every stored setting, the pages the repair
  // and the host checks read) goes back to the system.
  db::release_idle_memory(conn);
  give_back_freed_memory();
  // One that met a page failing its check after the start-up's commit (its
  // planner refresh) reads nothing more: closed here.
  if (!db::met_file_fault(conn)) gates.write_pool->give_back(std::move(conn));
  return outcome;
}

boost::asio::awaitable<void> run_database_startup(std::shared_ptr<AppState> state) {
  HostStartupState record;
  auto registry = shop_derived_registry();
  if (!registry) {
    record = failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, app_error_display(registry.error()));
  } else {
    Result<HostStartupState> outcome = db_unavailable("startup did not run");
    auto access = co_await db::acquire_exclusive_access(state->database);
    if (!access) {
      outcome = std::move(access).error();
    } else {
      auto held = std::make_shared<db::ExclusiveAccess>(std::move(*access));
      auto task = [state, held]() { return open_owner_database(state, std::move(*held)); };
      outcome = co_await db::run_blocking<HostStartupState>(*state->database.blocking, std::move(task));
    }
    if (!outcome) {
      logging::error(kTarget, "startup database access failed", {{"error", debug_text(outcome.error())}});
      record = full_disk_state(app_error_display(outcome.error()), state->user_data_path)
                   .value_or(failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, std::string(STARTUP_UNAVAILABLE_MESSAGE)));
      // Not found whole: requests say what the state says until a start has.
      if (state->database.file->unchecked()) state->database.file->refuse(startup_refusal(record));
    } else {
      record = std::move(*outcome);
      if (record.phase == HostStartupPhase::failed && record.reason_code == HostStartupFailure::DB_RUNTIME_UNAVAILABLE) {
        if (auto full = full_disk_state(record.message.value_or(std::string()), state->user_data_path)) {
          logging::error(kTarget, "startup failed: disk full", {{"error", *record.message}});
          record = std::move(*full);
          // Requests are told what the state says.
          state->database.file->refuse(startup_refusal(record));
        }
      }
    }
  }
  if (record.phase == HostStartupPhase::login) {
    if (auto spawn_failure = start_background_loops(state, LoopStart::DatabaseInService)) {
      logging::error(kTarget, "failed to spawn thread", {{"error", *spawn_failure}});
      record = failed(HostStartupFailure::DB_RUNTIME_UNAVAILABLE, std::string(STARTUP_UNAVAILABLE_MESSAGE));
    }
  }
  std::lock_guard lock(state->startup_state.mutex);
  state->startup_state.state = std::move(record);
}

}  // namespace velmora::app
