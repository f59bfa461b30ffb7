// The items sheet of a large shop on an encrypted pos.db: the export's own
// time and the peak of bytes its thread holds, built in memory and written
// into a reply sink as it goes (one that discards), and how long it runs on
// once its read is cut (the stop's mark, seen by the progress handler and by
// the work between statements) at points spread over it.
//
//   items_sheet_bench [--items 90000] [--runs 5] [--cuts 20]

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "base/reply_sink.hpp"
#include "base/work_cut.hpp"
#include "catalog/items_sheet.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"
#include "tables/shop_schema.hpp"

// jemalloc's control entry: the bench links jemalloc, whose counters give
// the peak of bytes a thread held.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen);

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

void check(TextResult<void> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::exit(1);
  }
}

// The catalog the item import of the fuzz forms makes: codes C000001..,
// three translated names, 40 categories.
void seed(const std::filesystem::path& dir, std::int64_t items) {
  check(db::write_db_crypto_source(dir, db::DbCryptoSource{"B12345678", "0123456789abcdef0123456789abcdef"}),
        "key source");
  auto handle = db::open_writer_connection(dir);
  if (!handle) check(handle.error(), "open writer");
  auto& conn = handle->connection;
  check(db::create_schema(conn), "schema");
  const std::string t = "'B12345678','laundry','Centro'";
  const std::string n = std::to_string(items);
  check(conn.exec(
            "BEGIN;"
            "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES (" + t + ");"
            "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES (" + t +
            ",'tax_rate','21.00'),(" + t + ",'tax_rates','[\"21.00\"]'),(" + t + ",'store_region','ES'),(" + t +
            ",'active_price_list_id','');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 39) "
            "INSERT INTO categories (category_id, tax_id, store_type, location_name, name) "
            "SELECT 'c' || i, " + t + ", 'Categoria ' || i FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " + n + ") "
            "INSERT INTO items (item_id, tax_id, store_type, location_name, name, short_code, price, category_id) "
            "SELECT i, " + t + ", 'Camisa de lino ' || i, printf('C%06d', i), 300 + i % 2000, 'c' || (i % 40) FROM n;"
            "INSERT INTO catalog_translations SELECT " + t + ", 'item', item_id, 'cn', '衬衫 ' || item_id FROM items;"
            "INSERT INTO catalog_translations SELECT " + t +
            ", 'item', item_id, 'en', 'Linen shirt ' || item_id FROM items;"
            "INSERT INTO catalog_translations SELECT " + t +
            ", 'item', item_id, 'it', 'Camicia di lino ' || item_id FROM items;"
            "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"),
        "seed");
}

// The backend's progress handler: a set mark fails the statement's next steps.
int cut_handler(void* mark) { return static_cast<std::atomic<bool>*>(mark)->load() ? 1 : 0; }

struct Export {
  bool ok = false;
  std::size_t bytes = 0;
  std::uint64_t peak = 0;  // bytes the thread held at most, beyond what it held before
};

// The most this thread has held since the last reset (jemalloc's
// thread.peak); 0 when it cannot be read.
void reset_thread_peak() { (void)mallctl("thread.peak.reset", nullptr, nullptr, nullptr, 0); }
std::uint64_t thread_peak() {
  std::uint64_t peak = 0;
  std::size_t size = sizeof peak;
  if (mallctl("thread.peak.read", &peak, &size, nullptr, 0) != 0) return 0;
  return peak;
}

// A reply sink that counts what it is given and keeps none of it.
struct DiscardingSink {
  ReplySink sink;
  DiscardingSink() {
    sink.append = [](std::string_view) {};
    sink.rewrite_head = [](std::uint64_t, std::string_view) {};
  }
};

// One export in a read transaction, as the export routes run it; into
// `sink` when given.
Export export_once(db::Connection& conn, std::atomic<bool>* mark, ReplySink* sink = nullptr) {
  sqlite3_progress_handler(conn.raw(), 1000, cut_handler, mark);
  WorkCutScope scope(mark);
  ReplySinkScope sink_scope(sink);
  Export out;
  check(conn.exec("BEGIN;"), "begin");
  auto ctx = crud::open_crud_context(conn.raw(), TerminalContext{"B12345678", "laundry", "Centro", "t"},
                                     crud::shop_schema_registry());
  if (ctx) {
    reset_thread_peak();
    auto file = catalog::export_items_sheet(*ctx);
    out.ok = file.ok();
    if (file) out.bytes = file->bytes.size() + (sink != nullptr ? sink->written : 0);
    out.peak = thread_peak();
  }
  sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
  (void)conn.exec("ROLLBACK;");
  return out;
}

double ms_since(Clock::time_point at) { return std::chrono::duration<double, std::milli>(Clock::now() - at).count(); }

// This thread's CPU time: steadier than the wall clock on a busy machine.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t items = 90000;
  int runs = 5;
  int cuts = 20;
  bench::for_each_option(argc, argv, [&](const std::string& option, auto value) {
    if (option == "--items") items = std::stoll(value());
    else if (option == "--runs") runs = std::stoi(value());
    else if (option == "--cuts") cuts = std::stoi(value());
    else throw std::runtime_error("unknown option " + option);
  });
  db::testing::TempDir dir;
  const auto seeded_at = Clock::now();
  seed(dir.path, items);
  std::printf("seeded %lld items in %.0f ms\n", static_cast<long long>(items), ms_since(seeded_at));
  auto reader = db::open_reader_connection(dir.path);
  if (!reader) check(reader.error(), "open reader");
  auto& conn = reader->connection;

  std::atomic<bool> never{false};
  bench::Percentiles whole{};
  for (const bool into_sink : {false, true}) {
    std::vector<double> took;
    std::vector<double> cpu;
    std::size_t bytes = 0;
    std::uint64_t peak = 0;
    for (int i = 0; i < runs; ++i) {
      DiscardingSink sink;
      const auto at = Clock::now();
      const double cpu_at = thread_cpu_ms();
      auto done = export_once(conn, &never, into_sink ? &sink.sink : nullptr);
      took.push_back(ms_since(at));
      cpu.push_back(thread_cpu_ms() - cpu_at);
      if (!done.ok) check(std::string("the export failed"), "export");
      bytes = done.bytes;
      peak = std::max(peak, done.peak);
    }
    const auto p = bench::percentiles(took);
    if (!into_sink) whole = p;
    std::printf(
        "export %s: %zu bytes, median %.0f ms, max %.0f ms over %d runs; its thread's CPU median %.0f ms; "
        "its thread's peak held %.1f MB\n",
        into_sink ? "into a discarding sink" : "in memory", bytes, p.p50, p.max, runs, bench::percentiles(cpu).p50,
        static_cast<double>(peak) / 1e6);
  }

  // Cut at evenly spread points of the median export: how long it runs on.
  std::vector<double> after;
  int finished = 0;
  for (int i = 0; i < cuts; ++i) {
    const double at_ms = whole.p50 * (i + 0.5) / cuts;
    std::atomic<bool> mark{false};
    Clock::time_point cut_at;
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at_ms));
      cut_at = Clock::now();
      mark.store(true);
    });
    const auto done = export_once(conn, &mark);
    const auto ended = Clock::now();
    cutter.join();
    if (done.ok) {
      ++finished;
      continue;
    }
    const double late = std::chrono::duration<double, std::milli>(ended - cut_at).count();
    after.push_back(late);
    std::printf("  cut at %6.0f ms: ended %7.1f ms later\n", at_ms, late);
  }
  const auto cut = bench::percentiles(after);
  std::printf("after the cut: median %.1f ms, max %.1f ms (%zu cut, %d finished first)\n", cut.p50, cut.max,
              after.size(), finished);
  return 0;
}
