// reports/read over one store's three years of sales (two ticket-sourced
// lines each) and its tickets in store (20,000 of four lines): a day, 31
// days, a year and the whole period; and a month's daily summary workbook.
// VELMORA_BENCH_ORDERS and VELMORA_BENCH_TICKETS set the sizes (1,000,000
// sales by default; seeding and the list rebuild take minutes at that size,
// the seeded shop is kept, see "Seeded shops"). The "rss_growth_mib" counter
// is the peak resident growth of the run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "order_list_seed.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/model/orders_test_support.hpp"
#include "reports/report_outputs.hpp"
#include "reports/report_read.hpp"

namespace {

using namespace velmora;

// Times report reading and workbook building over one shop that is shared by the whole program.
// seeded() makes that shop on first use and returns the same one afterwards, so the first
// benchmark to run waits for it outside its timed loop. period() builds the query and session()
// the caller; run_read times a whole read, and run_part times one half of it. An error inside a
// timed loop is handed to SkipWithError and ends that benchmark.
std::int64_t order_count() { return bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000); }
std::int64_t ticket_count() { return bench::size_from_environment("VELMORA_BENCH_TICKETS", 20000); }

orders::testing::OrdersDb& seeded() {
  static std::unique_ptr<orders::testing::OrdersDb> db = [] {
    auto out = std::make_unique<orders::testing::OrdersDb>();
    auto& shop = *out;
    // Both sizes are in the key, so a shop kept at one size is not taken for another: the defaults
    // give reports-1000000-20000.
    bench::seed_kept_shop(shop.conn, fmt::format("reports-{}-{}", order_count(), ticket_count()), [&] {
      // Every seeded ticket was taken in long enough ago to count as long uncollected.
      shop.exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
                "('B1', 'laundry', 'Centro', 'invoice_series', 'A'), ('B1', 'laundry', 'Centro', 'timezone', "
                "'Europe/Madrid'), ('B1', 'laundry', 'Centro', 'long_uncollected_days', '30')");
      bench::ShopSeed seed;
      seed.sales.tax_id = "B1";
      seed.sales.orders = order_count();
      seed.tickets_in_store = ticket_count();
      bench::seed_shop(shop.conn, seed);
      // Sales written directly leave the order groups out, so they are rebuilt after the rows
      // exist. ANALYZE comes last to gather statistics on the finished tables.
      auto rebuilt = orders::rebuild_store_order_groups(*shop.crud, "Centro");
      if (!rebuilt) throw std::runtime_error(app_error_display(rebuilt.error()));
      shop.exec("ANALYZE");
    });
    return out;
  }();
  return *db;
}

SignedInSession session() {
  SignedInSession s;
  s.context = TerminalContext{"B1", "laundry", "Centro", "term-1"};
  s.worker_id = 1;
  return s;
}

reports::ReportQuery period(const char* start, const char* end,
                            reports::ReportGranularity g = reports::ReportGranularity::Day) {
  reports::ReportQuery q;
  // A null start or end leaves that date unset, which is how BM_ReadNoDates asks for the whole
  // period.
  if (start) q.start_date = start;
  if (end) q.end_date = end;
  q.granularity = g;
  return q;
}

long peak_rss_kib() {
  rusage usage{};
  // On Linux ru_maxrss is in KiB and is the process's highest point so far, which does not fall
  // again. A benchmark that stays under an earlier peak therefore shows a growth of 0.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void run_read(benchmark::State& state, const reports::ReportQuery& query) {
  auto& db = seeded();
  const auto caller = session();
  const long before = peak_rss_kib();
  for (auto _ : state) {
    reports::ReportsContext ctx{*db.crud};
    auto out = reports::read_report(ctx, caller, query);
    if (!out) {
      state.SkipWithError(app_error_display(out.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(out->summary.grand_total);
  }
  state.counters["rss_growth_mib"] = double(peak_rss_kib() - before) / 1024.0;
}

// The offsets follow the clock of Madrid, the shop's timezone: +02:00 in summer and +01:00 in
// winter. The end is the day's last second. The next benchmark's June 1 to July 1 is 30 + 1 = 31
// days.
void BM_ReadDay(benchmark::State& s) { run_read(s, period("2023-06-01T00:00:00+02:00", "2023-06-01T23:59:59+02:00")); }
void BM_Read31Days(benchmark::State& s) {
  run_read(s, period("2023-06-01T00:00:00+02:00", "2023-07-01T23:59:59+02:00"));
}
void BM_ReadYear(benchmark::State& s) {
  run_read(s, period("2023-01-01T00:00:00+01:00", "2023-12-31T23:59:59+01:00", reports::ReportGranularity::Month));
}
void BM_ReadNoDates(benchmark::State& s) { run_read(s, period(nullptr, nullptr, reports::ReportGranularity::Month)); }

// The year's two halves apart: the facts walk and the collections.
void run_part(benchmark::State& state, bool facts) {
  auto& db = seeded();
  const auto query = period("2023-01-01T00:00:00+01:00", "2023-12-31T23:59:59+01:00", reports::ReportGranularity::Month);
  // The scope is prepared once before the loop, so the figures hold just the chosen half.
  auto scope = reports::prepare_report_scope(*db.crud, "Centro", query);
  if (!scope) {
    state.SkipWithError(app_error_display(scope.error()).c_str());
    return;
  }
  for (auto _ : state) {
    if (facts) {
      auto out = reports::load_report_facts(*db.crud, *scope);
      if (!out) return state.SkipWithError(app_error_display(out.error()).c_str());
      benchmark::DoNotOptimize(out->totals.grand_total);
    } else {
      auto out = reports::load_report_collections(*db.crud, *scope);
      if (!out) return state.SkipWithError(app_error_display(out.error()).c_str());
      benchmark::DoNotOptimize(out->size());
    }
  }
}
void BM_YearFacts(benchmark::State& s) { run_part(s, true); }
void BM_YearCollections(benchmark::State& s) { run_part(s, false); }

void BM_ExportMonth(benchmark::State& state) {
  auto& db = seeded();
  const auto caller = session();
  reports::ReportExportBody body;
  // Assigns the query part of the body alone; the export's own fields keep their defaults.
  static_cast<reports::ReportQuery&>(body) = period("2023-06-01T00:00:00+02:00", "2023-06-30T23:59:59+02:00");
  for (auto _ : state) {
    auto out = reports::build_daily_summary_workbook(*db.crud, caller, body);
    if (!out) {
      state.SkipWithError(app_error_display(out.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(out->bytes.size());
  }
}

BENCHMARK(BM_ReadDay)->Unit(benchmark::kMillisecond);
// Fixed iteration counts bound the slow reads; without one the library repeats a benchmark until
// it has run long enough.
BENCHMARK(BM_Read31Days)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportMonth)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadYear)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_YearFacts)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_YearCollections)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadNoDates)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
