// catalog/order_entry, items/list and a 2,000-cell price grid save over a
// store of 2,000 items, 60 categories, 100 groups of 5 options (4 per item),
// Chinese names and a current list pricing every item.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/money.hpp"
#include "catalog/items.hpp"
#include "catalog/order_entry.hpp"
#include "catalog/price_lists.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "tables/shop_schema.hpp"

namespace {

using namespace velmora;

// Turns a failed result into an exception carrying its text, so a broken setup step cannot pass
// unnoticed.
void check(TextResult<void> r) {
  if (!r) throw std::runtime_error(r.error());
}

// One in-memory shop shared by the benchmarks below. ctx is opened on conn's raw handle, so conn
// is declared first and therefore destroyed last.
struct Store {
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> ctx;

  Store() : conn(std::move(*db::Connection::open(":memory:", 6))) {
    // SQLite keeps collations per connection, so this one is registered before any schema or query
    // here can name it.
    check(db::register_natural_collation(conn));
    check(db::create_schema(conn));
    const std::string t = "'B12345678','laundry','Centro'";
    std::string sql =
        "PRAGMA foreign_keys=ON;"
        "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES (" + t + ");"
        "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES (" + t +
        ",'active_price_list_id','1');"
        "INSERT INTO price_lists (price_list_id, tax_id, store_type, location_name, name) VALUES (1," + t + ",'L');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 60) "
        "INSERT INTO categories (category_id, tax_id, store_type, location_name, name, display_order) "
        "SELECT 'c' || i, " + t + ", 'Cat ' || i, i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000) "
        "INSERT INTO items (item_id, tax_id, store_type, location_name, name, short_code, price, category_id, "
        "display_order) SELECT i, " + t + ", 'Item ' || i, 'S' || i, 100 + i, 'c' || (i % 60 + 1), i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100) "
        "INSERT INTO attribute_groups (attribute_group_id, tax_id, store_type, location_name, group_name) "
        "SELECT i, " + t + ", 'Group ' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 499) "
        "INSERT INTO attribute_options (tax_id, store_type, location_name, attribute_group_id, option_value, "
        "price_delta, display_order) SELECT " + t + ", i / 5 + 1, 'Option ' || i, 50, i % 5 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 7999) "
        "INSERT INTO item_attribute_groups (tax_id, store_type, location_name, item_id, attribute_group_id, "
        "display_order) SELECT " + t + ", i / 4 + 1, ((i / 4) * 4 + i % 4) % 100 + 1, i % 4 FROM n;"
        "INSERT INTO catalog_translations SELECT " + t + ", 'item', item_id, 'cn', '名' || item_id FROM items;"
        "INSERT INTO price_list_prices SELECT " + t + ", 1, item_id, price + 10 FROM items;"
        "BEGIN IMMEDIATE;";
    check(conn.exec(sql));
    auto opened = crud::open_crud_context(conn.raw(), TerminalContext{"B12345678", "laundry", "Centro", "t"},
                                          crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    ctx = std::make_unique<crud::CrudContext>(std::move(*opened));
  }
};

// Built on the first call. The benchmarks call it ahead of their loops, which keeps the seeding
// out of the measured time.
Store& store() {
  static Store s;
  return s;
}

// Gets one value per repetition and sorts a copy, since the library passes them as const. It needs
// at least one value. With 100 repetitions the index is 100 * 99 / 100 = 99, so the result is the
// slowest of them.
double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, s.size() * 99 / 100)];
}

void BM_OrderEntry(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto r = catalog::load_order_entry_catalog(*s.ctx);
    // The size is read only when the load succeeded. Checking it also catches a catalog that loads
    // but lacks items, which would otherwise look fast.
    if (!r || r->items.size() != 2000) state.SkipWithError("order entry failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_ItemsList(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto r = catalog::list_items(*s.ctx);
    if (!r || r->size() != 2000) state.SkipWithError("items list failed");
    benchmark::DoNotOptimize(r);
  }
}

// The reads alone, without the payload assembly.
void BM_ItemGroupRows(benchmark::State& state) {
  auto& s = store();
  std::set<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 2000; ++i) ids.insert(i);
  for (auto _ : state) {
    auto r = catalog::read_item_group_rows(*s.ctx, ids);
    // 2,000 items with 4 groups each make 8,000 links.
    if (!r || r->links.size() != 8000) state.SkipWithError("group rows failed");
    benchmark::DoNotOptimize(r);
  }
}

// Reads the same 8,000 links by location alone, without a set of item ids, so its time can be set
// against BM_ItemGroupRows.
void BM_LinkRowsOfLocation(benchmark::State& state) {
  auto& s = store();
  using B = rows::item_attribute_groups_Row;
  for (auto _ : state) {
    auto r = catalog::select_rows<B>(*s.ctx, catalog::at_location<B>(*s.ctx));
    if (!r || r->size() != 8000) state.SkipWithError("links failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_SetPrices(benchmark::State& state) {
  auto& s = store();
  catalog::PriceListsSetPricesInput input;
  auto& cells = input.cells;
  // The first amount of each cell is 110 + i, equal to the seeded list price (100 + i, plus 10);
  // for item 1 both are 111. The cells are built once, outside the loop.
  for (std::int64_t i = 1; i <= 2000; ++i) {
    cells.push_back(catalog::PriceListCell{1, i, format_money_cents(110 + i), format_money_cents(200 + i)});
  }
  for (auto _ : state) {
    // The savepoint nests in the transaction the seed left open. ROLLBACK TO undoes the save but
    // keeps the savepoint, so RELEASE must follow to drop it; each repetition then starts from the
    // seeded prices. Both statements run inside the timed loop and count towards the result.
    check(s.conn.exec("SAVEPOINT bench;"));
    auto r = catalog::set_price_list_cells(*s.ctx, input);
    if (!r) state.SkipWithError(app_error_display(r.error()).c_str());
    check(s.conn.exec("ROLLBACK TO bench; RELEASE bench;"));
  }
}

}  // namespace

// One iteration per repetition makes each repetition's time that of a single call, so the p99 is
// taken over calls and not over averages.
BENCHMARK(BM_OrderEntry)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(100)->ComputeStatistics("p99", p99);
BENCHMARK(BM_ItemsList)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(100)->ComputeStatistics("p99", p99);
BENCHMARK(BM_ItemGroupRows)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20);
BENCHMARK(BM_LinkRowsOfLocation)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20);
BENCHMARK(BM_SetPrices)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10);
BENCHMARK_MAIN();
