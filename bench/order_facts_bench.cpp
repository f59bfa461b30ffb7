// Facts of 100,000 documents (40,000 groups, 150,000 payments), and one card
// approval check over 1,000,000 payment rows.

#include <benchmark/benchmark.h>

#include <chrono>

#include <fmt/format.h>

#include "orders/model/card_approvals.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/reads/order_read_facts.hpp"

namespace {

using namespace velmora;
using namespace velmora::orders;

rows::orders_Row document(std::int64_t id, std::int64_t group, std::string total, std::string type,
                          std::optional<std::int64_t> source) {
  rows::orders_Row r{};
  r.tax_id = "B1";
  r.store_type = "laundry";
  r.location_name = "Centro";
  r.order_id = id;
  r.order_group_id = group;
  // Reads type for the series, so it must stay above the line that moves type into the row. A
  // refund with id 2 becomes T-R5-0000002, a sale with id 4 T-F2-0000004.
  r.invoice_number = fmt::format("T-{}-{:07}", type == "refund" ? "R5" : "F2", id);
  r.total_amount = money_literal(total);
  r.discount_amount = r.subtotal = r.tax_amount = r.percent_discount_amount = r.fixed_discount_amount = Cents{0};
  r.gift_card_amount_used = r.client_amount_used = r.client_amount_returned = r.line_discount_amount = Cents{0};
  r.discount_percentage = "0.00";
  r.invoice_type = std::move(type);
  r.order_status = "completed";
  r.source_order_id = source;
  r.created_at = "2024-05-01 10:00:00";
  return r;
}

void BM_OrderFacts(benchmark::State& state) {
  std::vector<rows::orders_Row> docs;
  PaymentSumsByOrder payments;
  std::int64_t id = 0;
  // Ids run on across groups: group 0 takes 1 to 3 (a sale and two refunds), group 1 takes 4 and
  // 5. Two groups hold five documents, so 40,000 hold 100,000.
  for (std::int64_t g = 0; g < 40000; ++g) {
    std::int64_t root = ++id;
    docs.push_back(document(root, root, "30.00", "simplified", std::nullopt));
    int extra = g % 2 == 0 ? 2 : 1;  // 100,000 documents in all
    for (int e = 0; e < extra; ++e) docs.push_back(document(++id, root, "-5.00", "refund", root));
  }
  std::int64_t rows = 0;
  for (const auto& d : docs) {
    auto& sums = payments[order_key_of_row(d)];
    // Even ids get two payments and odd ids one: 50,000 * 2 + 50,000 = 150,000, exactly the row
    // limit, so no document goes short.
    int n = d.order_id % 2 == 0 ? 2 : 1;
    for (int i = 0; i < n && rows < 150000; ++i, ++rows) {
      // A sale pays 1500 under kPaymentMethods[0] and, with an even id, 1500 more under [1].
      // Refund payments each add -500 to cash.
      sums.received[d.invoice_type == "refund" ? PaymentMethod::Cash : kPaymentMethods[i % 2]] +=
          d.invoice_type == "refund" ? -500 : 1500;
      ++sums.rows;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The build is handed its rows by move, so each iteration needs a fresh copy, made with the
    // timer paused.
    auto copy = docs;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto ctx = build_order_facts_context(std::move(copy), payments);
    if (!ctx) state.SkipWithError("context failed");
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& [key, group] : ctx->groups) benchmark::DoNotOptimize(compute_order_read_facts(*ctx, group));
    auto t2 = std::chrono::steady_clock::now();
    // Both counters are overwritten in each iteration, so the report shows the split of the last
    // one, not an average.
    state.counters["build_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["facts_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    // Keeps the freeing of the context out of the time: the move into a local destroys it here,
    // not at the end of the loop body, where the timer runs again.
    state.PauseTiming();
    { auto drop = std::move(ctx); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OrderFacts)->Unit(benchmark::kMillisecond);

void BM_ApprovalCheck(benchmark::State& state) {
  velmora::orders::testing::OrdersDb db;
  db.add({.order_id = 1});
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
          "INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
          "amount, paid_at, terminal_id, cashier_worker_id, provider, reference) SELECT 'B1', 'laundry', 'Centro', 1, "
          "i, 'card', 100, '2024-05-01 10:00:00', 'term-1', 1, 'redsys_tpvpc', 'REF' || i FROM n;");
  // The seeded references are REF1 to REF1000000, so NEW matches none and the check is timed with
  // no earlier payment to find.
  std::optional<PaymentTransaction> tx = PaymentTransaction{PaymentProvider::RedsysTpvpc, "NEW"};
  for (auto _ : state) benchmark::DoNotOptimize(check_card_transaction_unrecorded(*db.crud, tx));
}
BENCHMARK(BM_ApprovalCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
