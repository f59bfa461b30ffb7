/*
 * Tests the start-up state's JSON and progress, the runtime config checks, a failed migration, two
 * bootstrap route behaviours, and the work that follows a commit. The database tests use temporary
 * folders and replace single services in the built state with stubs, so the real control flow runs
 * around them. The last test also runs an event loop on a second thread and collects what the
 * stubs report in one list guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/serialize.hpp>

#include "app/state/after_commit.hpp"
#include "app/state/app_state.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/startup/import_kind_table.hpp"
#include "app/routes/bootstrap_routes.hpp"
#include "app/http/route_test_support.hpp"
#include "app/http/router.hpp"
#include "app/state/startup_runner.hpp"
#include "database/db_test_support.hpp"
#include "base/json_writer.hpp"
#include "base/reply.hpp"

namespace velmora::app {
namespace {
namespace json = boost::json;

TEST(StartupState, JsonForms) {
  HostStartupState state;
  // A fresh state shows just two members: the absent details are omitted, but migration_progress
  // is an explicit null.
  EXPECT_EQ(json::serialize(startup_state_to_json(state)), R"({"phase":"idle","migration_progress":null})");
  state.phase = HostStartupPhase::failed;
  state.reason_code = HostStartupFailure::DB_MIGRATION_FAILED;
  state.message = "boom";
  state.migration_progress = DatabaseMigrationProgress{DatabaseMigrationStage::failed, 2, 3, 25};
  // write_sorted orders the members by name, so the expected text has message first and
  // reason_code last, unlike the order in which they were inserted.
  auto text = velmora::json::write_sorted(ok_envelope(startup_state_to_json(state)));
  EXPECT_EQ(text,
            R"({"data":{"message":"boom","migration_progress":{"from_version":2,"percent":25,"stage":"failed",)"
            R"("to_version":3},"phase":"failed","reason_code":"DB_MIGRATION_FAILED"},"error":null})");
  state = HostStartupState{};
  state.phase = HostStartupPhase::login;
  state.runtime_config = HostRuntimeConfig{"B1", "laundry", "Centro", "T1", "Caja", "secret", "0.1.0", "dev"};
  EXPECT_NE(json::serialize(startup_state_to_json(state, true)).find("secret"), std::string::npos);
  // The config is still set in the state; the flag alone keeps it out, and the phase still says
  // login.
  EXPECT_EQ(json::serialize(startup_state_to_json(state, false)), R"({"phase":"login","migration_progress":null})");
}

TEST(StartupState, ProgressReportChangesOnlyProgress) {
  StartupStateCell cell;
  cell.state.phase = HostStartupPhase::checking;
  // Equal from and to versions are kept as given: a report need not describe a version change.
  report_startup_progress(cell, DatabaseMigrationStage::finalizing, 5, 5, 85);
  auto snapshot = read_startup_state(cell);
  EXPECT_EQ(snapshot.phase, HostStartupPhase::checking);
  EXPECT_EQ(snapshot.migration_progress, (DatabaseMigrationProgress{DatabaseMigrationStage::finalizing, 5, 5, 85}));
}

// The row is completed one field at a time, so each expectation meets the next check: no host at
// all, then no key, then no device. With both key and device missing, the key is the one reported.
TEST(StartupRunner, RuntimeConfigNeedsKeyAndDevice) {
  db::TerminalIdentityRow row;
  row.tax_id = "B1";
  row.terminal_id = "T1";
  EXPECT_EQ(build_host_runtime_config(std::nullopt, "1").error(), db::HOST_TERMINAL_TEXT);
  EXPECT_EQ(build_host_runtime_config(row, "1").error(), "host terminal api_key is required");
  row.api_key = "k";
  EXPECT_EQ(build_host_runtime_config(row, "1").error(), "host terminal device_uuid is required");
  row.device_uuid = "d";
  auto config = build_host_runtime_config(row, "1.2");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->app_version, "1.2");
  EXPECT_EQ(config->api_key, "k");
}

TEST(StartupRunner, FailedMigrationKeepsItsLastProgressMarkedFailed) {
  db::testing::TempDir dir;
  db::testing::make_versioned_database(dir.path, 4);
  auto state = build_app_state("s", "", dir.path, "/bin/true", "https://127.0.0.1:9", "0.1.0");
  // Fails the migration partway, in a step that runs after the backup was made, as the message
  // expected below shows.
  state->startup_services.derived_refresh = [](db::Connection&) -> TextResult<void> {
    return std::string("rebuild failed");
  };
  auto outcome = open_owner_database(state, db::ExclusiveAccess{});
  // A failed start-up is still an ok Result: the failure is carried in the phase and reason code
  // of the state inside it.
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->phase, HostStartupPhase::failed);
  EXPECT_EQ(outcome->reason_code, HostStartupFailure::DB_MIGRATION_FAILED);
  // rfind with position 0 matches only at the start, so this is a prefix test; what follows the
  // prefix varies with the temporary folder.
  EXPECT_EQ(outcome->message->rfind("rebuild failed; database backup created at ", 0), 0u);
  // The versions and the 45 percent come from the last report before the failure; only the stage
  // is turned to failed. The database was made at version 4 and was on its way to 5.
  EXPECT_EQ(outcome->migration_progress, (DatabaseMigrationProgress{DatabaseMigrationStage::failed, 4, 5, 45}));
  EXPECT_EQ(state->database.write_pool->size(), 1u);
}

TEST(BootstrapRoutes, TunnelHeadersAreRecognised) {
  HttpRequest local;
  EXPECT_FALSE(arrived_through_tunnel(local));
  // Each header is tried alone in a new request, so any one of them is enough. The mixed letter
  // case shows that the lookup ignores case.
  for (const char* name : {"cf-connecting-ip", "X-Forwarded-For", "CF-RAY", "Forwarded"}) {
    HttpRequest forwarded;
    forwarded.set(name, "1.2.3.4");
    EXPECT_TRUE(arrived_through_tunnel(forwarded)) << name;
  }
}

TEST(BootstrapRoutes, PublicOriginIsTheRecordedOneOrNull) {
  db::testing::TempDir dir;
  auto state = build_app_state("s", "", dir.path, "/bin/true", "https://127.0.0.1:9", "0.1.0");
  Router router;
  add_route(router, http::verb::get, "/api/bootstrap/public-origin", handle_bootstrap_public_origin);
  // Sends a new request through the router at each call, so the second answer shows a change made
  // to the state in between.
  auto answer = [&] {
    HttpRequest request{http::verb::get, "/api/bootstrap/public-origin", 11};
    return testing::run_route(router, request, state).message.body();
  };
  EXPECT_EQ(answer(), R"({"data":{"public_origin":null},"error":null})");
  {
    // The block ends the lock before the route is asked again.
    std::unique_lock lock(state->public_origin_lock);
    state->public_origin = "https://sol.example.com";
  }
  EXPECT_EQ(answer(), R"({"data":{"public_origin":"https://sol.example.com"},"error":null})");
}

// Checks how the result of an import's write becomes the job's final status. A write can end in
// three ways: a failed outcome, a successful outcome, or an error from the database itself.
TEST(AfterCommit, ImportJobStatusFromTheWrite) {
  ImportJobInput input;
  input.job_id = "j";
  input.total_rows = 10;
  using Written = Result<db::WriteDone<ImportJobOutcome>>;
  constexpr auto kClients = imports::ImportOwner::Clients;
  constexpr auto kItems = imports::ImportOwner::Items;
  // Four rows were read before row 5 failed, yet the status must report 0 for both owners.
  ImportJobOutcome partial{false, 4, std::string("row 5 invalid"), std::nullopt};
  auto clients = import_job_terminal_status(kClients, input, Written(db::WriteDone<ImportJobOutcome>{partial, {}}));
  EXPECT_EQ(clients.status, ImportJobStatus::failed);
  // The shop transaction was rolled back: no rows count as processed.
  EXPECT_EQ(clients.processed_rows, 0u);
  EXPECT_EQ(clients.error, std::string("row 5 invalid"));
  auto items = import_job_terminal_status(kItems, input, Written(db::WriteDone<ImportJobOutcome>{partial, {}}));
  EXPECT_EQ(items.processed_rows, 0u);
  ImportJobOutcome done{true, 0, std::nullopt, json::value(7)};
  auto ok = import_job_terminal_status(kItems, input, Written(db::WriteDone<ImportJobOutcome>{done, {}}));
  EXPECT_EQ(ok.status, ImportJobStatus::succeeded);
  // The 10 is the input's total_rows; the outcome's own row count is 0 here, so a success counts
  // the whole file.
  EXPECT_EQ(ok.processed_rows, 10u);
  auto gate = import_job_terminal_status(kClients, input, Written(db_unavailable("database write gate is closed")));
  // The closed gate's text reaches the record unchanged, unlike the lock error below, whose text
  // is replaced.
  EXPECT_EQ(gate.error, std::string("database write gate is closed"));
  EXPECT_EQ(gate.processed_rows, 0u);
  // Database texts stay in the log; the record shows the public message.
  auto locked = import_job_terminal_status(kItems, input, Written(db_unavailable("database is locked")));
  EXPECT_EQ(locked.error, std::string("数据库暂时不可用，请重试"));
}

TEST(ImportKinds, EveryOwnerHasOneRowWithItsSteps) {
  const ImportKinds kinds = import_kinds();
  for (auto owner : {imports::ImportOwner::Items, imports::ImportOwner::Clients}) {
    auto rows = std::count_if(kinds.begin(), kinds.end(), [&](const ImportKind& kind) { return kind.owner == owner; });
    // Exactly one row: a missing owner gives 0 and a duplicate gives 2, and both fail.
    EXPECT_EQ(rows, 1);
    const ImportKind& kind = import_kind(kinds, owner);
    EXPECT_EQ(kind.job_task, std::string(imports::import_owner_text(owner)) + " import job");
    EXPECT_TRUE(kind.job_body);
    EXPECT_TRUE(kind.record_terminal_status);
    EXPECT_TRUE(kind.terminal_record);
  }
}

// Dispatches four effects on a running event loop and waits until each stub has reported. The
// import job does a real write to the temporary database; the other three effects only leave a
// note.
TEST(AfterCommit, EffectsRunInOrderAndJobsRecordTheirStatus) {
  db::testing::TempDir dir;
  db::testing::make_database(dir.path);
  auto state = build_app_state("s", "", dir.path, "/bin/true", "https://127.0.0.1:9", "0.1.0");
  // Effects follow commits, which a start-up's putting the file in service
  // comes before (the bare database holds no schema version).
  state->database.file->serve();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  // Called from whichever thread runs an effect, so the list is changed only under the mutex the
  // waiting test also uses.
  auto note = [&](std::string e) {
    std::lock_guard lock(m);
    events.push_back(std::move(e));
    cv.notify_all();
  };
  auto& services = state->after_commit_services;
  services.enqueue_print_task = [&](AppState&, const std::string& id, const json::value&) { note("print " + id); };
  services.run_fiscal_send = [&](std::shared_ptr<AppState>, json::value) -> boost::asio::awaitable<void> {
    note("fiscal");
    co_return;
  };
  services.remove_garment_photo_files = [&](const std::filesystem::path&, const std::vector<std::string>& names) {
    note("photos " + std::to_string(names.size()));
  };
  // Each kind's row notes its own owner: the job reaches the row of its key.
  for (auto& kind : services.import_kinds) {
    kind.job_body = [](const std::filesystem::path&, const ImportJobInput&) -> ImportJobBody {
      return [](db::Connection& conn) -> Result<db::WriteOutput<ImportJobOutcome>> {
        auto done = db::execute(conn, "INSERT INTO items (name) VALUES ('imported')");
        if (!done) return db_unavailable(done.error());
        return db::WriteOutput<ImportJobOutcome>{ImportJobOutcome{true, 0, std::nullopt, json::value(1)}, {}};
      };
    };
    // The owner is copied into the closure, since the loop variable is gone by the time the job
    // ends; the shared recorder is captured by reference.
    kind.record_terminal_status = [&, owner = kind.owner](const std::filesystem::path&, const std::string&,
                                                          const ImportJobTerminalStatus& status, bool) {
      note(std::string(imports::import_owner_text(owner)) + " " +
           (status.status == ImportJobStatus::succeeded ? "succeeded" : "failed"));
    };
  }
  boost::asio::io_context io;
  // Keeps io.run() from returning while there is nothing queued, as before the effects are posted.
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  ImportJobInput input;
  input.total_rows = 1;
  std::vector<AfterCommitEffect> effects;
  effects.emplace_back(QueuePrintTask{"T2", json::value(1)});
  effects.emplace_back(SendFiscalRecords{json::value(2)});
  effects.emplace_back(RemoveGarmentPhotoFiles{{"a.jpg", "b.jpg"}});
  effects.emplace_back(RunImportJob{imports::ImportOwner::Items, input});
  // Posted so that the dispatch itself runs on the loop's thread, not on the test's.
  boost::asio::post(io, [&] { dispatch_after_commit_effects(state, io.get_executor(), std::move(effects)); });
  {
    std::unique_lock lock(m);
    // The predicate is checked before waiting, so notes that arrived earlier are not missed, and a
    // spurious wake-up does not end the wait. The 30 seconds only limit how long a lost effect can
    // hold the test up.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() == 4; }));
  }
  // Without the guard the loop ends once its remaining work is done. Joining then comes before the
  // list is read without the lock, and before the locals the stubs refer to are destroyed.
  guard.reset();
  runner.join();
  ASSERT_TRUE(db::close_database_access_and_wait(state->database).ok());
  // Only the print note has a fixed place. The other three are counted, because their order among
  // themselves is not promised.
  EXPECT_EQ(events[0], "print T2");
  // The print task is queued before the fiscal send starts.
  EXPECT_EQ(std::count(events.begin(), events.end(), "fiscal"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "photos 2"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "items succeeded"), 1);
}

}  // namespace
}  // namespace velmora::app
