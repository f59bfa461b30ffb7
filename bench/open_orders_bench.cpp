// Drop-off tickets of one busy store: 20,000 tickets in the store, 200,000
// sale lines naming tickets. Run by hand:
//   build/bench/open_orders_bench --benchmark_repetitions=5
// Targets on the reference machine: list page 1 (50) p99 < 40 ms, create
// p99 < 20 ms, also right after a restart with 20,000 consecutive numbers in
// the store.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "open_orders/ticket_list.hpp"
#include "open_orders/ticket_writes.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::open_orders {
namespace {

// Members are destroyed in reverse order: ctx goes before the crud it was built from, and both go
// before conn, whose raw handle crud was opened on. Keep the declarations in this order.
struct Store {
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> crud;
  std::unique_ptr<OpenOrdersContext> ctx;
  SignedInSession session{TerminalContext{"B12345678", "laundry", "Centro", "term-1"}, "token", 1, WorkerRole::Admin};

  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }

  Store() : conn(std::move(*db::Connection::open(":memory:", 6))) {
    check(db::register_natural_collation(conn));
    check(db::create_schema(conn));
    check(conn.exec(R"sql(
      INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');
      INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES
        ('B12345678','laundry','Centro','timezone','Europe/Madrid'),
        ('B12345678','laundry','Centro','long_uncollected_days','30'),
        ('B12345678','laundry','Centro','ticket_number_cycle_months','24'),
        ('B12345678','laundry','Centro','tax_rates','["21.00"]');
      -- 20,000 tickets numbered 1..20000, two lines each; the cycle restarts now.
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, created_at)
      SELECT printf('t-%06d', i), 'B12345678', 'laundry', 'Centro', i,
             printf('2026-%02d-%02d 10:%02d:00', 1 + i % 11, 1 + i % 28, i % 60) FROM n;
      INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, name, price, quantity, tax_rate,
                                    position, first_label_number, last_label_number)
      SELECT tax_id, store_type, location_name, open_order_id, 'Camisa', 300, '3.00', '21.00', 1, 1, 3 FROM open_orders;
      INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, name, price, quantity, tax_rate,
                                    position, first_label_number, last_label_number)
      SELECT tax_id, store_type, location_name, open_order_id, 'Traje', 1200, '1.00', '21.00', 2, 4, 4 FROM open_orders;
      INSERT INTO order_sequence (tax_id, store_type, location_name, current_ticket_number, ticket_number_period)
        VALUES ('B12345678','laundry','Centro',20000,'2024-01');
      -- 20,000 pickup sales of ten lines each, every line naming its ticket;
      -- one sale in ten also carries a garment of another ticket.
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal,
                          total_amount, invoice_type, order_status, order_group_id)
      SELECT 'B12345678','laundry','Centro','term-1', i, printf('T-F2-%07d', i), 2479, 3000, 'simplified',
             'completed', i FROM n;
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999)
      INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, tax_rate,
                               line_total_amount, source_open_order_id)
      SELECT 'B12345678','laundry','Centro', 1 + i / 10, 'Camisa', 300, '1.00', '21.00', 300,
             printf('t-%06d', CASE WHEN i % 100 = 9 THEN 1 + (i * 7919) % 20000 ELSE 1 + i / 10 END) FROM n;
      PRAGMA optimize;
    )sql"));
    // The transaction is still open when the constructor ends, so the context below is opened
    // inside it and both benchmarks start within it.
    check(conn.exec("BEGIN IMMEDIATE;"));
    auto opened = crud::open_crud_context(conn.raw(), session.context, crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    crud = std::make_unique<crud::CrudContext>(std::move(*opened));
    ctx = std::make_unique<OpenOrdersContext>(OpenOrdersContext{*crud});
  }
};

// Built and seeded on the first call, which each benchmark makes ahead of its timed loop. Later
// calls return the same object, so tickets added by Create stay in the store that ListPageOne
// reads.
Store& store() {
  static Store s;
  return s;
}

void ListPageOne(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto out = list_tickets(*s.ctx, s.session, {});
    // An error throws, so a list that failed early ends the run and is not counted as a fast one.
    if (!out) throw std::runtime_error(app_error_display(out.error()));
    benchmark::DoNotOptimize(out);
  }
}

void Create(benchmark::State& state) {
  auto& s = store();
  static int n = 0;  // the runner calls this more than once
  for (auto _ : state) {
    OpenOrdersCreateInput in;
    char id[40];
    // The counter fills the last twelve digits, so the first id ends in 000000000001. As n
    // outlives the call, ids do not start over on the shared store. The text is 36 characters and
    // its terminator, within the 40 bytes.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
    in.open_order_id = id;
    orders::CheckoutItemInput line;
    *line.name = "Camisa";
    line.price = "3.00";
    line.quantity = "2";
    in.items = {line, line};
    auto out = create_open_order(*s.ctx, s.session, in);
    if (!out) throw std::runtime_error(app_error_display(out.error()));
    benchmark::DoNotOptimize(out);
  }
}

// The first create restarts the cycle and walks the 20,000 numbers in store.
BENCHMARK(Create)->Unit(benchmark::kMillisecond);
// Google Benchmark runs in order of registration by default, so the list is timed after Create has
// added its tickets. Registered first, it would read just the 20,000 seeded ones.
BENCHMARK(ListPageOne)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::open_orders

BENCHMARK_MAIN();
