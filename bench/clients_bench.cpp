// Client register of 100,000 clients in one tenant: list, keyword search,
// suggestions, lookup, create and the workbook. Run by hand:
//   build/bench/clients_bench --benchmark_repetitions=5
// Targets on the reference machine: list page 1 p99 < 50 ms, keyword "ana"
// < 120 ms, suggest and lookup < 10 ms, create < 20 ms, export < 3 s.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "clients/client_list.hpp"
#include "clients/client_lookup.hpp"
#include "clients/client_names.hpp"
#include "clients/client_register.hpp"
#include "clients/clients_export.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "orders/reads/client_amounts_due.hpp"
#include "tables/derived_tables.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::clients {
namespace {

constexpr int kClients = 100'000;

struct Register {
  db::Connection conn;
  crud::DerivedRegistry registry;
  std::unique_ptr<crud::CrudContext> ctx;

  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }

  Register() : conn(std::move(*db::Connection::open(":memory:", 6))) {
    check(db::register_natural_collation(conn));
    check(db::create_schema(conn));
    check(conn.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');"
                    "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
                    "VALUES ('B12345678','laundry','Centro','timezone','Europe/Madrid');"));
    // 100,000 clients with names from a few first names and surnames.
    check(conn.exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
      INSERT INTO clients (tax_id, store_type, phone, client_name, email, balance, total_spent, total_orders,
                           visit_count, last_visit_at)
      SELECT 'B12345678', 'laundry', printf('6%08d', i),
             (CASE i % 7 WHEN 0 THEN 'Ana' WHEN 1 THEN 'Luis' WHEN 2 THEN 'María' WHEN 3 THEN 'Jordi'
                         WHEN 4 THEN 'Lucía' WHEN 5 THEN 'Pablo' ELSE 'Carmen' END) || ' ' ||
             (CASE (i / 7) % 9 WHEN 0 THEN 'García' WHEN 1 THEN 'Martínez' WHEN 2 THEN 'López' WHEN 3 THEN 'Sánchez'
                         WHEN 4 THEN 'Pérez' WHEN 5 THEN 'Gómez' WHEN 6 THEN 'Fernández' WHEN 7 THEN 'Anaya'
                         ELSE 'Ruiz' END) || ' ' || i,
             printf('c%d@example.com', i), i % 500, (i * 37) % 100000, i % 40, i % 60,
             printf('2025-%02d-%02d 10:00:00', 1 + i % 12, 1 + i % 28)
      FROM n;)sql"));
    auto built = crud::make_shop_derived_registry(crud::shop_schema_registry(), nullptr, &rebuild_client_names);
    if (!built) throw std::runtime_error(app_error_display(built.error()));
    registry = std::move(*built);
    check(conn.exec("BEGIN IMMEDIATE;"));
    open();
    if (!rebuild_all_client_names(*ctx)) throw std::runtime_error("name rebuild failed");
    check(conn.exec("COMMIT; PRAGMA optimize; BEGIN IMMEDIATE;"));
  }

  void open() {
    auto opened = crud::open_crud_context(conn.raw(), {"B12345678", "laundry", "Centro", "term-1"},
                                          crud::shop_schema_registry(), &registry);
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    ctx = std::make_unique<crud::CrudContext>(std::move(*opened));
  }

  ClientsContext clients() { return ClientsContext{*ctx, &orders::load_client_amounts_due}; }
};

Register& shop() {
  static Register r;
  return r;
}

void ListPageOne(benchmark::State& state) {
  auto ctx = shop().clients();
  for (auto _ : state) benchmark::DoNotOptimize(list_clients(ctx, {}));
}

void ListKeyword(benchmark::State& state) {
  auto ctx = shop().clients();
  ClientsListInput in;
  in.keyword = "ana";
  for (auto _ : state) benchmark::DoNotOptimize(list_clients(ctx, in));
}

void SuggestName(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(suggest_clients(*shop().ctx, {ClientSuggestField::ClientName, "mar"}));
}

void SuggestPhone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(suggest_clients(*shop().ctx, {ClientSuggestField::Phone, "6000123"}));
}

void LookupPhone(benchmark::State& state) {
  auto ctx = shop().clients();
  ClientsLookupInput in;
  in.phone = "600054321";
  for (auto _ : state) benchmark::DoNotOptimize(lookup_client(ctx, in));
}

void Create(benchmark::State& state) {
  auto& r = shop();
  int n = 0;
  for (auto _ : state) {
    ClientsCreateInput in;
    in.client_name = "Nuevo Cliente " + std::to_string(++n);
    in.phone = "7" + std::to_string(10'000'000 + n);
    benchmark::DoNotOptimize(create_client(*r.ctx, in));
    benchmark::DoNotOptimize(crud::flush_derived_outputs(*r.ctx));
  }
}

void Export(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_clients_workbook(*shop().ctx, {}));
}

BENCHMARK(ListPageOne)->Unit(benchmark::kMillisecond);
BENCHMARK(ListKeyword)->Unit(benchmark::kMillisecond);
BENCHMARK(SuggestName)->Unit(benchmark::kMillisecond);
BENCHMARK(SuggestPhone)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupPhone)->Unit(benchmark::kMillisecond);
BENCHMARK(Create)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velmora::clients

BENCHMARK_MAIN();
