// Closing a shift of 2,000 sales in a store of 1,000,000 older sales (two
// lines and a payment each; VELMORA_BENCH_ORDERS; the seeded shop is kept
// under /tmp for the next run): the close's latency (p99 reported beside
// mean and median). VELMORA_BENCH_TRACE=1 prints the close's statements
// slower than 1 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench_support.hpp"
#include "cash/cash_sessions.hpp"
#include "order_list_seed.hpp"
#include "statement_times.hpp"
#include "cash/cash_test_support.hpp"

namespace {

using namespace velmora;
using velmora::cash::testing::CashShop;

constexpr int kOlder = 1'000'000;
constexpr int kShiftSales = 2'000;

std::int64_t older_count() { return velmora::bench::size_from_environment("VELMORA_BENCH_ORDERS", kOlder); }

// The shop's sales (bench/order_list_seed) from `first` on, spread over `seconds` from `start`.
void insert_sales(CashShop& shop, std::int64_t first, std::int64_t count, std::int64_t start, std::int64_t seconds) {
  velmora::bench::OrderListSeed seed;
  seed.tax_id = velmora::testing::kShopTaxId;
  seed.orders = count;
  seed.first_order_id = first;
  seed.period_start = start;
  seed.period_seconds = seconds;
  velmora::bench::seed_order_list_sales(shop.shop.conn, seed);
}

void BM_CloseShift(benchmark::State& state) {
  CashShop shop;
  const std::int64_t older = older_count();
  // 2022-2024, kept under /tmp by size for the next run.
  velmora::bench::seed_kept_shop(shop.shop.conn, "cash_close-" + std::to_string(older), [&] {
    insert_sales(shop, 1, older, 1640995200, 94608000);
    shop.shop.exec("ANALYZE;");
  });
  shop.at("2025-03-01T09:00:00Z");
  auto ctx = shop.context();
  auto cash = shop.cash(ctx);
  auto session = CashShop::session(ctx);
  auto id = cash::testing::ok(cash::open_cash_session(cash, session, {"100.00"})).cash_session_id;
  // The shift's sales from 10:00 to 19:50 (after the older sales and their refunds).
  insert_sales(shop, 2 * older + 1, kShiftSales, 1740823200, 35400);
  shop.at("2025-03-01T20:00:00Z");
  velmora::bench::trace_slow_statements(shop.shop.conn.raw());
  for (auto _ : state) {
    shop.shop.exec("SAVEPOINT bench;");
    auto start = std::chrono::steady_clock::now();
    auto view = cash::close_cash_session(cash, session, {id, "100.00"});
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!view) state.SkipWithError(app_error_display(view.error()).c_str());
    shop.shop.exec("ROLLBACK TO bench; RELEASE bench;");
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}

double p99(const std::vector<double>& v) {
  auto sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
}

BENCHMARK(BM_CloseShift)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
