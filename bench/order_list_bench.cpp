// The orders list over one store's three years of sales (two ticket-sourced
// lines each): a day, a month, a search and the whole period, in both views.
// VELMORA_BENCH_ORDERS sets the number of sales (1,000,000 by default;
// seeding and the list rebuild take minutes at that size, so the seeded shop
// is kept under /tmp for the next run). Each reports its p50 and p99.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "open_orders/ticket_changes.hpp"
#include "order_list_seed.hpp"
#include "orders/lists/order_list.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/model/orders_test_support.hpp"

namespace {

using namespace velmora;
using namespace velmora::orders;

std::int64_t order_count() { return bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000); }

// The shop's sales (bench/order_list_seed), the order lists rebuilt and
// planner statistics taken; kept under /tmp by size for the next run.
orders::testing::OrdersDb& seeded() {
  static std::unique_ptr<orders::testing::OrdersDb> db = [] {
    auto out = std::make_unique<orders::testing::OrdersDb>();
    const std::int64_t n = order_count();
    velmora::bench::seed_kept_shop(out->conn, "order_list-" + std::to_string(n), [&] {
      out->exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
                "('B1', 'laundry', 'Centro', 'invoice_series', 'A')");
      velmora::bench::OrderListSeed seed;
      seed.tax_id = "B1";
      seed.orders = n;
      velmora::bench::seed_order_list_sales(out->conn, seed);
      auto rebuilt = rebuild_store_order_groups(*out->crud, "Centro");
      if (!rebuilt) throw std::runtime_error(app_error_display(rebuilt.error()));
      // Without planner statistics SQLite walks the key order instead of the
      // date indexes.
      out->exec("ANALYZE");
    });
    return out;
  }();
  return *db;
}

void run_list(benchmark::State& state, OrdersQuery query) {
  auto& db = seeded();
  auto filter = check_orders_list_query("Centro", query);
  if (!filter) {
    state.SkipWithError(app_error_display(filter.error()).c_str());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The tickets answer the in-store marks, as the binding has them do.
    auto out = query_order_list(*db.crud, open_orders::ticket_hooks(), *filter);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!out) {
      state.SkipWithError(app_error_display(out.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(out->items.size());
  }
  auto p = velmora::bench::percentiles(std::move(ms));
  state.counters["p50_ms"] = p.p50;
  state.counters["p99_ms"] = p.p99;
}

OrdersQuery period(OrdersView view, const char* start, const char* end) {
  OrdersQuery q;
  q.view = view;
  if (start) q.start_date = start;
  if (end) q.end_date = end;
  return q;
}

void BM_DayDocuments(benchmark::State& s) {
  run_list(s, period(OrdersView::Documents, "2023-06-01T00:00:00Z", "2023-06-01T23:59:59Z"));
}
void BM_DayOrders(benchmark::State& s) {
  run_list(s, period(OrdersView::Orders, "2023-06-01T00:00:00Z", "2023-06-01T23:59:59Z"));
}
void BM_MonthDocuments(benchmark::State& s) {
  run_list(s, period(OrdersView::Documents, "2023-06-01T00:00:00Z", "2023-07-01T23:59:59Z"));
}
void BM_MonthOrders(benchmark::State& s) {
  run_list(s, period(OrdersView::Orders, "2023-06-01T00:00:00Z", "2023-07-01T23:59:59Z"));
}
void BM_YearOrders(benchmark::State& s) {
  run_list(s, period(OrdersView::Orders, "2023-01-01T00:00:00Z", "2023-12-31T23:59:59Z"));
}
void BM_NoDatesDocuments(benchmark::State& s) { run_list(s, period(OrdersView::Documents, nullptr, nullptr)); }
void BM_NoDatesOrders(benchmark::State& s) { run_list(s, period(OrdersView::Orders, nullptr, nullptr)); }
void BM_SearchNumber(benchmark::State& s) {
  OrdersQuery q;
  q.keyword = "7";
  run_list(s, q);
}
void BM_SearchInvoiceNumber(benchmark::State& s) {
  OrdersQuery q;
  q.view = OrdersView::Orders;
  q.keyword = "F2-0000777";
  run_list(s, q);
}

BENCHMARK(BM_DayDocuments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayOrders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthDocuments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthOrders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchInvoiceNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearOrders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NoDatesDocuments)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NoDatesOrders)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
