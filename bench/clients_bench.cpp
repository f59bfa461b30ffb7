// Client register of 100,000 clients in one tenant whose store holds
// 1,000,000 sales (VELMORA_BENCH_ORDERS): list, keyword search, suggestions,
// lookup, create and the workbook. Run by hand:
//   build/bench/clients_bench --benchmark_repetitions=5
// VELMORA_BENCH_TRACE=5 prints the statements slower than 5 ms.
// Targets on the reference machine: list page 1 p99 < 50 ms, keyword "ana"
// < 120 ms, suggest and lookup < 10 ms, create < 20 ms, export < 3 s.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "benchmark_timing.hpp"
#include "clients/client_list.hpp"
#include "clients/client_lookup.hpp"
#include "clients/client_names.hpp"
#include "clients/client_register.hpp"
#include "clients/clients_export.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "order_list_seed.hpp"
#include "statement_times.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/reads/client_amounts_due.hpp"
#include "tables/derived_tables.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::clients {

using bench::timed;

namespace {

// Also part of the kept shop's name, so a different count gets its own seeded shop and does not
// pick up an older one.
constexpr int kClients = 100'000;

// The shop and the context that the benchmarks share. ctx is given the address of registry and
// conn's raw handle, so both are declared before it and outlive it; the object must stay where it
// was built.
struct Register {
  db::Connection conn;
  crud::DerivedRegistry registry;
  std::unique_ptr<crud::CrudContext> ctx;

  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }

  // The order matters: collation and schema, then the location row, then the registry that open()
  // passes on, then the transaction and the context. Seeding comes last because its rebuild steps
  // work through ctx.
  Register() : conn(std::move(*db::Connection::open(":memory:", 6))) {
    check(db::register_natural_collation(conn));
    check(db::create_schema(conn));
    check(conn.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');"
                    "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
                    "VALUES ('B12345678','laundry','Centro','timezone','Europe/Madrid');"));
    // Registers the client name rebuild among the derived outputs, which Create later flushes
    // after each new client.
    auto built = crud::make_shop_derived_registry(crud::shop_schema_registry(), nullptr, &rebuild_client_names);
    if (!built) throw std::runtime_error(app_error_display(built.error()));
    registry = std::move(*built);
    check(conn.exec("BEGIN IMMEDIATE;"));
    open();
    // 100,000 clients (names from a few first names and surnames) in a shop
    // of VELMORA_BENCH_ORDERS sales, its order lists and client names built;
    // kept under /tmp by size for the next run.
    const auto sales = bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000);
    // With the default sizes the name is clients-100000-1000000. The callback fills the tables
    // first, then rebuilds names and order groups from those rows, and runs ANALYZE last so that
    // SQLite's planner statistics describe the full tables.
    bench::seed_kept_shop(conn, fmt::format("clients-{}-{}", kClients, sales), [&] {
      bench::ShopSeed seed;
      seed.sales.tax_id = "B12345678";
      seed.sales.orders = sales;
      seed.clients = kClients;
      bench::seed_shop(conn, seed);
      if (!rebuild_all_client_names(*ctx)) throw std::runtime_error("name rebuild failed");
      if (!orders::rebuild_store_order_groups(*ctx, "Centro")) throw std::runtime_error("order list rebuild failed");
      check(conn.exec("ANALYZE;"));
    });
    // Switched on only after the seeding, so the slow statements of the setup are not reported.
    bench::trace_slow_statements(conn.raw());
  }

  // Opens the context for the seeded location on the existing connection. It needs registry filled
  // in beforehand, because the context receives a pointer to it.
  void open() {
    auto opened = crud::open_crud_context(conn.raw(), {"B12345678", "laundry", "Centro", "term-1"},
                                          crud::shop_schema_registry(), &registry);
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    ctx = std::make_unique<crud::CrudContext>(std::move(*opened));
  }

  // Pairs the context with the function that loads what clients owe, so the list and lookup calls
  // run with the real order reads.
  ClientsContext clients() { return ClientsContext{*ctx, &orders::load_client_amounts_due}; }
};

// Built on the first call and kept until the program ends. ListPageOne is registered first and
// calls it before its timed loop, so in a full run the seeding is not measured.
Register& shop() {
  static Register r;
  return r;
}

// An empty input asks for the list with its defaults. timed() adds p50 and p99 counters beside the
// library's own mean.
void ListPageOne(benchmark::State& state) {
  auto ctx = shop().clients();
  timed(state, [&] { benchmark::DoNotOptimize(list_clients(ctx, {})); });
}

void ListKeyword(benchmark::State& state) {
  auto ctx = shop().clients();
  ClientsListInput in;
  in.keyword = "ana";
  timed(state, [&] { benchmark::DoNotOptimize(list_clients(ctx, in)); });
}

// Suggestions take the plain context, since they do not go through the amounts due function that
// clients() adds.
void SuggestName(benchmark::State& state) {
  timed(state, [&] { benchmark::DoNotOptimize(suggest_clients(*shop().ctx, {ClientSuggestField::ClientName, "mar"})); });
}

void SuggestPhone(benchmark::State& state) {
  timed(state, [&] { benchmark::DoNotOptimize(suggest_clients(*shop().ctx, {ClientSuggestField::Phone, "6000123"})); });
}

void LookupPhone(benchmark::State& state) {
  auto ctx = shop().clients();
  ClientsLookupInput in;
  in.phone = "600054321";
  timed(state, [&] { benchmark::DoNotOptimize(lookup_client(ctx, in)); });
}

// The counter gives each iteration of a run its own name and phone: n = 1 yields "Nuevo Cliente 1"
// and 710000001, always nine digits. The loop does not use timed(), so only the library's average
// is reported.
void Create(benchmark::State& state) {
  auto& r = shop();
  int n = 0;
  for (auto _ : state) {
    ClientsCreateInput in;
    in.client_name = "Nuevo Cliente " + std::to_string(++n);
    in.phone = "7" + std::to_string(10'000'000 + n);
    benchmark::DoNotOptimize(create_client(*r.ctx, in));
    // Creating a client leaves derived work pending; flushing it here counts that work in the
    // create time.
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
// A workbook of all clients is slow, so the count is fixed at two; the other benchmarks let the
// library choose theirs.
BENCHMARK(Export)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velmora::clients

BENCHMARK_MAIN();
