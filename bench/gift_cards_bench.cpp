// Gift cards of one tenant, 100,000 of them, in a shop of 1,000,000 sales
// (VELMORA_BENCH_ORDERS): search page 1, the status sort deep into the
// groups, validate and the workbook. Run by hand:
//   build/bench/gift_cards_bench --benchmark_repetitions=5
// Targets on the reference machine: search page 1 p99 < 150 ms, status sort
// at offset 50,000 < 250 ms, validate < 5 ms, export < 4 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "benchmark_timing.hpp"
#include "database/db_connection.hpp"
#include "order_list_seed.hpp"
#include "database/db_schema.hpp"
#include "gift_cards/gift_card_actions.hpp"
#include "gift_cards/gift_card_search.hpp"
#include "gift_cards/gift_cards_export.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::gift_cards {

using bench::timed;

namespace {

struct Shop {
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> ctx;

  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }

  Shop() : conn(std::move(*db::Connection::open(":memory:", 6))) {
    check(db::register_natural_collation(conn));
    check(db::create_schema(conn));
    check(conn.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');"
                    "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
                    "VALUES ('B12345678','laundry','Centro','timezone','Europe/Madrid');"));
    check(conn.exec("BEGIN IMMEDIATE;"));
    auto opened = crud::open_crud_context(conn.raw(), {"B12345678", "laundry", "Centro", "term-1"},
                                          crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    ctx = std::make_unique<crud::CrudContext>(std::move(*opened));
    // 100,000 cards (statuses and expiry dates spread so every status group
    // is large) in a shop of VELMORA_BENCH_ORDERS sales; kept under /tmp by
    // size for the next run.
    const auto sales = bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000);
    bench::seed_kept_shop(conn, fmt::format("gift_cards-{}-{}", 100000, sales), [&] {
      bench::ShopSeed seed;
      seed.sales.tax_id = "B12345678";
      seed.sales.orders = sales;
      seed.gift_cards = 100000;
      bench::seed_shop(conn, seed);
      check(conn.exec("ANALYZE;"));
    });
  }

  GiftCardsContext cards() { return GiftCardsContext{*ctx}; }
};

Shop& shop() {
  static Shop s;
  return s;
}

GiftCardsSearchBody body(std::int64_t page, GiftCardSortBy sort_by) {
  GiftCardsSearchBody b;
  b.page = page;
  b.page_size = 20;
  b.sort_by = sort_by;
  b.sort_order = SortOrder::Desc;
  return b;
}

void SearchPageOne(benchmark::State& state) {
  auto ctx = shop().cards();
  timed(state, [&] { benchmark::DoNotOptimize(run_gift_cards_search(ctx, body(1, GiftCardSortBy::CreatedAt))); });
}

void StatusSortDeep(benchmark::State& state) {
  auto ctx = shop().cards();
  timed(state, [&] { benchmark::DoNotOptimize(run_gift_cards_search(ctx, body(2501, GiftCardSortBy::Status))); });
}

void Validate(benchmark::State& state) {
  auto ctx = shop().cards();
  timed(state, [&] { benchmark::DoNotOptimize(run_gift_card_validate(ctx, {" baaaa00001 "})); });
}

void Export(benchmark::State& state) {
  auto ctx = shop().cards();
  for (auto _ : state)
    benchmark::DoNotOptimize(export_gift_cards_sheet(ctx, {std::nullopt, std::nullopt, GiftCardSortBy::Status, SortOrder::Asc}));
}

BENCHMARK(SearchPageOne)->Unit(benchmark::kMillisecond);
BENCHMARK(StatusSortDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velmora::gift_cards

BENCHMARK_MAIN();
