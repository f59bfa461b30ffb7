// Held drop-offs and garment photos: a 1 MiB photo stored (row and file),
// the shelf page of 50 among 5,000 held orders, and one purge of 10,000
// expired photos in batches with their files. Run by hand:
//   build/bench/held_photos_bench --benchmark_repetitions=5
// Targets on the reference machine: store p99 < 30 ms, list p99 < 20 ms,
// purge of 10,000 < 5 s.

#include <benchmark/benchmark.h>

#include <fstream>

#include <fmt/format.h>

#include "open_orders/garment_photos.hpp"
#include "open_orders/held_orders.hpp"
#include "open_orders/open_orders_test_support.hpp"

namespace {

using namespace velmora;
using namespace velmora::open_orders;

// Measures storing a 1 MiB photo, listing one page of held orders, and purging 10,000 photos with
// their files. Each benchmark builds its own database, and a temporary directory where files are
// involved, so none sees rows left by another. The draft here is the JSON given to every seeded
// held order: one garment line, 3.00 pieces at 3.00 making 9.00.
const std::string kDraft =
    R"({"delivery_date":null,"is_home_delivery":false,"delivery_address":null,"notes":null,"items":[)"
    R"({"item_id":null,"name":"Camisa","price":"3.00","quantity":"3.00","unit":"piece","line_discount_percentage":"0.00",)"
    R"("notes":null,"selected_attributes":null,"price_edited":false,"line_total_amount":"9.00"}]})";

void BM_StorePhoto(benchmark::State& state) {
  open_orders::testing::TicketsDb t;
  db::testing::TempDir dir;
  // FF D8 FF is how a JPEG file begins; the filler brings the whole to exactly 1,048,576 bytes.
  std::string bytes = std::string("\xFF\xD8\xFF", 3) + std::string(1024 * 1024 - 3, 'x');
  // The database and directory outlive the loop, so rows and files pile up from one iteration to
  // the next.
  for (auto _ : state) {
    auto id = store_garment_photo(t.centro, dir.path, bytes);
    if (!id) state.SkipWithError(app_error_display(id.error()).c_str());
  }
}
BENCHMARK(BM_StorePhoto)->Unit(benchmark::kMillisecond);

void BM_ListHeldOrders(benchmark::State& state) {
  open_orders::testing::TicketsDb t;
  // The draft goes in as a format argument, so its own braces are not read as placeholders. Row
  // 10, for example, becomes h00010, created 2026-03-02 10:10:00.
  t.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                     "INSERT INTO held_orders (held_order_id, tax_id, store_type, location_name, draft, created_at) "
                     "SELECT printf('h%05d', i), 'B12345678', 'laundry', 'Centro', '{}', "
                     "printf('2026-03-%02d 10:%02d:00', 1 + i % 9, i % 60) FROM n;",
                     kDraft));
  for (auto _ : state) {
    // Anything but a full page of 50 counts as a failure, so a short result cannot pass for a fast
    // one.
    auto page = list_held_orders(t.ctx, {1, 50});
    if (!page || page->items.size() != 50) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_ListHeldOrders)->Unit(benchmark::kMillisecond);

void BM_PurgeExpiredPhotos(benchmark::State& state) {
  for (auto _ : state) {
    // A purge uses up its photos, so each iteration needs new ones; seeding them is kept out of
    // the time.
    state.PauseTiming();
    open_orders::testing::TicketsDb t;
    db::testing::TempDir dir;
    std::filesystem::create_directories(garment_photos_dir(dir.path));
    t.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
           "INSERT INTO garment_photos (garment_photo_id, tax_id, store_type, location_name, content_type, created_at) "
           "SELECT printf('p%05d', i), 'B12345678', 'laundry', 'Centro', 'image/jpeg', '2026-03-01 10:00:00' FROM n;");
    // The names must match the ids inserted above (p00001 to p10000), since files are later
    // removed by the ids the purge returns.
    for (int i = 1; i <= 10000; ++i) std::ofstream(garment_photo_path(dir.path, fmt::format("p{:05}", i))) << "x";
    state.ResumeTiming();
    for (;;) {
      auto ids = purge_expired_garment_photos(t.centro, "Centro", t.ctx.clock);
      if (!ids) {
        state.SkipWithError(app_error_display(ids.error()).c_str());
        break;
      }
      remove_garment_photo_files(dir.path, *ids);
      // A batch below the limit means nothing is left. If the last batch is exactly full, one more
      // call returns an empty one and ends the loop.
      if (ids->size() < kGarmentPhotoBatch) break;
    }
  }
}
BENCHMARK(BM_PurgeExpiredPhotos)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
