// Gift cards of one tenant, 100,000 of them: search page 1, the status sort
// deep into the groups, validate and the workbook. Run by hand:
//   build/bench/gift_cards_bench --benchmark_repetitions=5
// Targets on the reference machine: search page 1 p99 < 150 ms, status sort
// at offset 50,000 < 250 ms, validate < 5 ms, export < 4 s.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "gift_cards/gift_card_actions.hpp"
#include "gift_cards/gift_card_search.hpp"
#include "gift_cards/gift_cards_export.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::gift_cards {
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
    // Statuses and expiry dates spread so every status group is large.
    check(conn.exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
      INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status, expires_at, used_at, created_at)
      SELECT 'B12345678', 'laundry', printf('%s%05d', char(65 + i % 26, 65 + (i / 26) % 26, 65 + (i / 676) % 26,
                                                   65 + (i / 17576) % 26, 65), i % 100000),
             100 * (1 + i % 200),
             CASE i % 5 WHEN 0 THEN 'used' WHEN 1 THEN 'cancelled' ELSE 'active' END,
             CASE WHEN i % 5 = 2 THEN '2020-01-01' WHEN i % 5 = 3 THEN '2099-12-31' ELSE NULL END,
             CASE WHEN i % 5 = 0 THEN '2025-06-01 10:00:00' ELSE NULL END,
             printf('2025-%02d-%02d 10:00:00', 1 + i % 12, 1 + i % 28)
      FROM n;)sql"));
    check(conn.exec("PRAGMA optimize; BEGIN IMMEDIATE;"));
    auto opened = crud::open_crud_context(conn.raw(), {"B12345678", "laundry", "Centro", "term-1"},
                                          crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    ctx = std::make_unique<crud::CrudContext>(std::move(*opened));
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
  for (auto _ : state) benchmark::DoNotOptimize(run_gift_cards_search(ctx, body(1, GiftCardSortBy::CreatedAt)));
}

void StatusSortDeep(benchmark::State& state) {
  auto ctx = shop().cards();
  for (auto _ : state) benchmark::DoNotOptimize(run_gift_cards_search(ctx, body(2501, GiftCardSortBy::Status)));
}

void Validate(benchmark::State& state) {
  auto ctx = shop().cards();
  for (auto _ : state) benchmark::DoNotOptimize(run_gift_card_validate(ctx, {" baaaa00001 "}));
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
