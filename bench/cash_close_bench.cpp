// Closing a shift of 2,000 sales in a store of 1,000,000 older orders and
// payments: the close's latency (p99 reported beside mean and median).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "cash/cash_sessions.hpp"
#include "cash/cash_test_support.hpp"

namespace {

using namespace velmora;
using velmora::cash::testing::CashShop;

constexpr int kOlder = 1'000'000;
constexpr int kShiftSales = 2'000;

void insert_orders(CashShop& shop, int first, int last, std::string_view day) {
  shop.shop.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
      "total_amount, discount_amount, gift_card_amount_used, invoice_type, order_status, order_group_id, created_at) "
      "SELECT '{2}', 'laundry', 'Centro', 'term-1', i, 'T-' || i, 1500, 1500, 0, 0, 'simplified', 'completed', i, "
      "'{3}T10:00:00Z' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
      "INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
      "amount, paid_at, terminal_id, cashier_worker_id) SELECT '{2}', 'laundry', 'Centro', i, 1, "
      "CASE WHEN i % 3 = 0 THEN 'card' ELSE 'cash' END, 2000, '{3}T10:00:00Z', 'term-1', 1 FROM n;",
      first, last, velmora::testing::kShopTaxId, day));
}

void BM_CloseShift(benchmark::State& state) {
  CashShop shop;
  insert_orders(shop, 1, kOlder, "2025-01-15");
  shop.at("2025-03-01T09:00:00Z");
  auto ctx = shop.context();
  auto cash = shop.cash(ctx);
  auto session = CashShop::session(ctx);
  auto id = cash::testing::ok(cash::open_cash_session(cash, session, {"100.00"})).cash_session_id;
  insert_orders(shop, kOlder + 1, kOlder + kShiftSales, "2025-03-01");
  shop.at("2025-03-01T20:00:00Z");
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
