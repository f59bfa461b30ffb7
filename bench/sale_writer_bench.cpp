// The sale writer and the order detail among many orders: a 5-line sale with
// two payments written into a store of a tenant with 1,000,000 orders in 5
// stores, and orders/detail of a 20-document group. Each reports its p50 and
// p99. VELMORA_BENCH_ORDERS sets the number of seeded orders.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "order_list_seed.hpp"
#include "orders/ledger/sale_writer.hpp"
#include "orders/model/order_hooks_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/reads/order_detail.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"

namespace {

using namespace velmora;
using namespace velmora::orders;

// The position matters: it gives each store its series letter, and seeding inserts only the stores
// from the third on. The measured group belongs to the first.
constexpr const char* kStores[] = {"Centro", "Norte", "Sur", "Este", "Oeste"};

// The total over all stores. Each gets a fifth by integer division, so 1,000,000 gives 200,000 a
// store and a remainder is dropped.
std::int64_t order_count() { return bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000); }

// Turns a failed setup step into an exception, so no benchmark runs on a half-seeded shop.
void check(const Result<void>& r) {
  if (!r) throw std::runtime_error(app_error_display(r.error()));
}

CheckoutItemInput line(std::string price, std::string quantity) {
  CheckoutItemInput in;
  in.item_id = 1;
  *in.name = "Camisa";
  in.price = std::move(price);
  in.quantity = std::move(quantity);
  return in;
}

// The shop's sales (bench/order_list_seed) spread over five stores; the group
// of sale `group_id` at Centro gets 19 refunds of one line each. Kept under
// /tmp by size for the next run.
struct Seeded {
  // Held by pointer, so the database keeps its address while Seeded is returned and stored.
  std::unique_ptr<orders::testing::OrdersDb> db;
  std::int64_t group_id = 0;
};

// Doubles as the mark by which seeded() finds the group in a kept shop, so no other order at
// Centro may carry this date.
constexpr const char* kMeasuredRefundDate = "2099-01-01T00:00:00+00:00";

// Fills the five stores, then builds the measured group at Centro: the sale goes through
// write_sale_document(), while its 19 refunds are inserted as plain rows. The refunds therefore
// have to keep ids, amounts and the order counter consistent by themselves.
void seed_shop_of_five_stores(orders::testing::OrdersDb& db) {
  check(preferences::seed_global_setting_defaults(*db.crud, "laundry"));
  // Every capability but cash management: sales need no open shift.
  auto capabilities = preferences::capability_keys_json(
      {"orders", "catalog", "clients", "settings", "workers", "report", "administration", "printing"});
  check(save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey, capabilities));
  for (int i = 0; i < 5; ++i) {
    // Centro and Norte are expected to exist already. The others need their row before their
    // defaults and sales are written.
    if (i >= 2)
      db.exec(fmt::format("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B1', 'laundry', "
                          "'{}')",
                          kStores[i]));
    // One letter per store, from "A" for Centro to "E" for Oeste, used for both the settings and
    // the seeded sales.
    std::string series(1, static_cast<char>('A' + i));
    check(preferences::seed_location_setting_defaults(*db.crud, kStores[i], "Tienda", series));
    bench::OrderListSeed seed;
    seed.tax_id = "B1";
    seed.location_name = kStores[i];
    seed.series = series;
    seed.orders = order_count() / 5;
    bench::seed_order_list_sales(db.conn, seed);
  }

  SaleDocumentRequest request{.items = {line("5.00", "10"), line("4.00", "10"), line("3.00", "10"),
                                        line("2.00", "10"), line("1.00", "10")}};
  auto totals = compute_request_totals(request.items, {"21.00"}, {});
  if (!totals) throw std::runtime_error(totals.error());
  auto sale = write_sale_document(*db.crud, 1, request, *totals, orders::testing::no_open_shift_hooks());
  if (!sale) throw std::runtime_error(app_error_display(sale.error()));
  const std::int64_t group_id = sale->order_id;
  // The refunds below reach the sale's five lines as this id plus 0 to 4, which relies on the
  // lines having consecutive ids.
  std::string first_item = db.one(fmt::format(
      "SELECT MIN(order_item_id) FROM order_items WHERE location_name = 'Centro' AND order_id = {}", group_id));
  for (int r = 1; r <= 19; ++r) {
    // Ids continue directly after the sale, so it must be the last order at Centro when the loop
    // starts.
    std::int64_t id = group_id + r;
    db.exec(fmt::format(
        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
        "total_amount, invoice_type, order_status, order_group_id, source_order_id, created_at) VALUES ('B1', "
        "'laundry', 'Centro', 'term-1', {0}, printf('A-R5-%07d', {2}), -100, -100, 'refund', 'completed', {1}, {1}, "
        "'{3}')",
        id, group_id, r, kMeasuredRefundDate));
    // Price 500 times -0.2 is -100, the same amount as the order's total and its payment. r % 5
    // goes round the lines: refund 1 takes offset 1, refund 5 offset 0.
    db.exec(fmt::format("INSERT INTO order_items (tax_id, store_type, location_name, order_id, source_order_item_id, "
                        "name, price, quantity, tax_rate) VALUES ('B1', 'laundry', 'Centro', {}, {} + {}, 'Camisa', "
                        "500, -0.2, 21)",
                        id, first_item, r % 5));
    db.exec(fmt::format("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, "
                        "payment_method, amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) VALUES ('B1', "
                        "'laundry', 'Centro', {}, 1, 'cash', -100, '{}', 'term-1', 1, 0)",
                        id, kMeasuredRefundDate));
  }
  // The plain inserts did not advance the counter. It is set to the last id used, so that sales
  // written later are numbered after the refunds.
  db.exec(fmt::format("UPDATE order_sequence SET current_order_id = {} WHERE location_name = 'Centro'",
                      group_id + 19));
  db.exec("ANALYZE");
}

// Both benchmarks share this one database. The first call prepares it, ahead of that benchmark's
// timed loop, and sales written by one benchmark are still there for the other.
Seeded& seeded() {
  static Seeded s = [] {
    Seeded out;
    out.db = std::make_unique<orders::testing::OrdersDb>();
    auto& db = *out.db;
    bench::seed_kept_shop(db.conn, "sale_writer-" + std::to_string(order_count()),
                          [&] { seed_shop_of_five_stores(db); });
    // Read back from the table because the seeding callback, which knows the id, does not run when
    // a kept shop is reused.
    out.group_id = std::stoll(db.one(fmt::format(
        "SELECT order_group_id FROM orders WHERE location_name = 'Centro' AND created_at = '{}' LIMIT 1",
        kMeasuredRefundDate)));
    return out;
  }();
  return s;
}

// Times each iteration and reports the 99th percentile in milliseconds.
template <class F>
void timed(benchmark::State& state, F&& step) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // A step that returns false has already called SkipWithError(), so the loop is left without
    // reporting percentiles from a partial run.
    if (!step()) return;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // With 2000 samples p50 is index 1000 and p99 index 1980 of the sorted times.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_WriteSaleDocument(benchmark::State& state) {
  auto& s = seeded();
  // The lines come to 23.00 (5 + 8 + 3 + 6 + 1). The card pays 10.00, and the 20.00 in cash covers
  // the other 13.00 with 7.00 over.
  SaleDocumentRequest request{.items = {line("5.00", "1"), line("4.00", "2"), line("3.00", "1"), line("2.00", "3"),
                                        line("1.00", "1")},
                              .payments = {PaymentInput{PaymentMethod::Card, "10.00", {}},
                                           PaymentInput{PaymentMethod::Cash, "20.00", {}}}};
  // Computed once before the loop, so the samples hold the writing of the sale and not its
  // arithmetic.
  auto totals = compute_request_totals(request.items, {"21.00"}, {});
  if (!totals) {
    state.SkipWithError(totals.error().c_str());
    return;
  }
  timed(state, [&] {
    // Nothing is undone between iterations: each one adds a sale, and the store grows as the
    // benchmark runs.
    auto sale = write_sale_document(*s.db->crud, 1, request, *totals, orders::testing::no_open_shift_hooks());
    if (!sale) state.SkipWithError(app_error_display(sale.error()).c_str());
    return sale.ok();
  });
}

void BM_OrderDetailOfTwentyDocuments(benchmark::State& state) {
  auto& s = seeded();
  // Default hooks, with none set by this benchmark.
  const OrderHooks none;
  timed(state, [&] {
    auto detail = read_order_detail(*s.db->crud, OrdersDetailInput{s.group_id, "Centro"}, none);
    if (!detail) state.SkipWithError(app_error_display(detail.error()).c_str());
    else benchmark::DoNotOptimize(detail->associated_orders.size());
    return detail.ok();
  });
}

// A fixed count gives the p99 enough samples to rest on, 19 of them slower than the one reported,
// and limits how many sales a run adds.
BENCHMARK(BM_WriteSaleDocument)->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_OrderDetailOfTwentyDocuments)->Unit(benchmark::kMillisecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
