// Client import of 100,000 rows of which 50,000 match existing clients by
// phone: the preview (mapping, duplicate pass, matching) and the commit
// through the job's own entry (creates and updates in one shop transaction,
// progress every 100 rows; target 5 s). Run by hand:
// build/bench/client_import_bench [rows]; NO_PROGRESS=1 runs the commit body
// without progress records instead, to show their share. The commit's line
// also gives the process's CPU time (user + system) over it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/resource.h>

#include "clients/client_import_actions.hpp"
#include "clients/client_import_rows.hpp"
#include "clients/clients_test_support.hpp"
#include "imports/import_jobs.hpp"
#include "imports/imports_test_support.hpp"
#include "shop/shop_context.hpp"

namespace {

using namespace velmora;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User and system CPU time of the whole process so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string csv_of(int rows) {
  std::string csv = "telefono;nif;nombre;email;ciudad\n";
  for (int i = 1; i <= rows; ++i) {
    auto n = std::to_string(i);
    // Odd rows carry the phone of an existing client.
    auto phone = std::to_string(i % 2 ? 600000000 + i : 700000000 + i);
    csv += phone.substr(0, 3) + " " + phone.substr(3) + ";;Cliente " + n + ";c" + n + "@correo.es;Lugo\n";
  }
  return csv;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  clients::testing::ClientsDb shop;
  shop.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 2 FROM n WHERE i + 2 <= " + std::to_string(rows) +
            ") INSERT INTO clients (tax_id, store_type, phone, client_name, balance, visit_count) "
            "SELECT 'B12345678', 'laundry', CAST(600000000 + i AS TEXT), 'Existente ' || i, 500, 3 FROM n;");
  shop.commit();
  shop.begin();

  imports::testing::UploadDir up;
  auto staged = up.create("clientes.csv", csv_of(rows), imports::ImportOwner::Clients);
  auto raw = imports::stage_import_raw_rows(up.dir.path, imports::ImportOwner::Clients, staged.import_session_id);
  if (!raw) throw std::runtime_error(raw.error());

  clients::ClientImportContext ctx{*shop.ctx, up.dir.path, std::nullopt, {}};  // no job here to end
  clients::ClientImportPreviewBody body;
  body.import_session_id = staged.import_session_id;
  body.mapping.start_row = 2;
  const char* fields[] = {"phone", "client_tax_id", "client_name", "email", "client_city"};
  for (std::uint64_t i = 0; i < 5; ++i) body.mapping.column_bindings.push_back({fields[i], i});
  auto start = std::chrono::steady_clock::now();
  auto preview = clients::preview_client_import(ctx, up.session, body);
  double preview_s = seconds_since(start);
  if (!preview) throw std::runtime_error(app_error_display(preview.error()));
  std::printf("preview: %lld rows (%lld changed) in %.2f s\n", static_cast<long long>(preview->summary.total),
              static_cast<long long>(preview->summary.changed), preview_s);
  shop.commit();

  clients::ClientImportCommitBody commit;
  commit.import_session_id = staged.import_session_id;
  for (auto field : clients::kClientImportFields) commit.field_policies.push_back({field, false});
  shop.begin();
  clients::ClientImportContext claim{*shop.ctx, up.dir.path, std::nullopt, {}};
  auto started = clients::start_client_import_commit(claim, up.session, commit);
  if (!started || !claim.started) throw std::runtime_error("commit did not start");
  shop.commit();

  start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  const auto& run = *claim.started;
  std::optional<clients::ClientImportCommitPayload> counts;
  if (std::getenv("NO_PROGRESS")) {
    shop.begin();
    auto done = imports::with_import_session_transaction(
        up.dir.path, imports::ImportOwner::Clients, run.session_id, up.session, false,
        [&](crud::CrudContext& staging) -> TextResult<void> {
          auto none = [](std::int64_t) -> TextResult<void> { return {}; };
          auto written = clients::commit_client_import_rows(*shop.ctx, run.policies, none, staging);
          if (!written) return Failure{app_error_display(written.error())};
          counts = *written;
          return {};
        });
    if (!done) throw std::runtime_error(done.error());
    shop.commit();
  } else {
    // The job's write as the after-commit stage runs it (client names rebuilt as at start-up).
    register_derived_rebuild(DerivedRebuild::ClientNames, &clients::rebuild_client_names);
    auto written = clients::run_client_import_entry(shop.conn, up.dir.path, up.session.context, run);
    if (!written) throw std::runtime_error(app_error_display(written.error()));
    counts = *written;
  }
  double commit_s = seconds_since(start);
  const double commit_cpu = cpu_seconds() - cpu_start;
  std::printf("commit%s: %lld created, %lld updated in %.2f s (target 5 s), CPU %.2f s\n",
              std::getenv("NO_PROGRESS") ? " without progress records" : "", static_cast<long long>(counts->created),
              static_cast<long long>(counts->updated), commit_s, commit_cpu);
  auto status = imports::read_import_job_status(up.dir.path, imports::ImportOwner::Clients, run.session_id,
                                                imports::session_owner(up.session), run.job_id);
  std::printf("last job record: %s\n", status.text.c_str());
  return 0;
}
