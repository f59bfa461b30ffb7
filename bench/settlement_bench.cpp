// Pickup settlement in a busy store: 20,000 tickets in the store (four lines
// each), 100,000 earlier sales with 500,000 payment rows. Run by hand:
//   build/bench/settlement_bench
// Each settle picks five fresh tickets whole (20 lines) and pays them with
// one card payment; the preview shows five tickets. Targets on the reference
// machine: settle p99 < 60 ms, settle_preview p99 < 30 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/db_connection.hpp"
#include "cash/cash_shift_gate.hpp"
#include "database/db_schema.hpp"
#include "open_orders/settlement_preview.hpp"
#include "open_orders/settlement_steps.hpp"
#include "open_orders/ticket_changes.hpp"
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_reads.hpp"
#include "open_orders/ticket_settlement.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::open_orders {
namespace {

constexpr int kTickets = 20000;
constexpr int kPerSettle = 5;

struct Store {
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> crud;
  std::unique_ptr<OpenOrdersContext> ctx;
  SignedInSession session{TerminalContext{"B12345678", "laundry", "Centro", "term-1"}, "token", 1, WorkerRole::Admin};
  int next_ticket = 1;
  int next_reference = 1;

  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }
  static void ok(Result<void> r) {
    if (!r) throw std::runtime_error(app_error_display(r.error()));
  }

  Store() : conn(std::move(*db::Connection::open(":memory:", 6))) {
    check(db::register_natural_collation(conn));
    check(db::create_schema(conn));
    check(conn.exec(R"sql(
      INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
      INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, created_at)
      SELECT printf('t-%06d', i), 'B12345678', 'laundry', 'Centro', i,
             printf('2026-01-01 %02d:%02d:%02d', i / 3600, (i / 60) % 60, i % 60) FROM n;
      WITH RECURSIVE p(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM p WHERE k < 4)
      INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, name, price, quantity, tax_rate,
                                    position, first_label_number, last_label_number)
      SELECT tax_id, store_type, location_name, open_order_id, 'Camisa ' || k, 300 + k, '2.00', '21.00', k,
             2 * k - 1, 2 * k FROM open_orders, p;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
      INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal,
                          total_amount, invoice_type, order_status, order_group_id)
      SELECT 'B12345678','laundry','Centro','term-1', i, printf('T-F2-%07d', i), 2479, 3000, 'simplified',
             'completed', i FROM n;
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499999)
      INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method,
                                  amount, paid_at, terminal_id, cashier_worker_id, provider, reference)
      SELECT 'B12345678','laundry','Centro', 1 + i / 5, 1 + i % 5, 'card', 600, '2025-06-01 10:00:00', 'term-1', 1,
             'redsys_tpvpc', printf('OLD-%07d', i) FROM n;
      INSERT INTO order_sequence (tax_id, store_type, location_name, current_order_id, current_ticket_number,
                                  ticket_number_period)
        VALUES ('B12345678','laundry','Centro',100000,20000,'2026-01');
      PRAGMA optimize;
    )sql"));
    check(conn.exec("BEGIN IMMEDIATE;"));
    auto opened = crud::open_crud_context(conn.raw(), session.context, crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    crud = std::make_unique<crud::CrudContext>(std::move(*opened));
    ok(preferences::seed_global_setting_defaults(*crud, "laundry"));
    ok(preferences::seed_location_setting_defaults(*crud, "Centro", "Sol", "A"));
    // No cash shift to open: the gate is not what is measured.
    ok(save_global_setting(*crud, preferences::kEnabledCapabilitiesKey,
                           preferences::capability_keys_json({"orders", "catalog", "clients", "settings", "workers",
                                                              "report", "administration", "printing"})));
    orders::OrderHooks hooks = ticket_hooks();
    hooks.cash_shift_gate = [](crud::CrudContext& c, const UtcClock& clock) { return cash::cash_shift_gate(c, clock); };
    ctx = std::make_unique<OpenOrdersContext>(OpenOrdersContext{*crud, system_utc_clock(), std::nullopt, hooks});
  }

  // The next five tickets, picked whole as read now.
  std::vector<TicketSettleTicketInput> pick_next(bool advance) {
    std::vector<TicketSettleTicketInput> out;
    for (int k = 0; k < kPerSettle; ++k) {
      if (next_ticket + k > kTickets) throw std::runtime_error("out of tickets");
      auto ticket = load_ticket(*ctx, fmt::format("t-{:06}", next_ticket + k));
      if (!ticket) throw std::runtime_error(app_error_display(ticket.error()));
      TicketSettleTicketInput in{ticket->payload.open_order_id, ticket->payload.revision, {}};
      for (const auto& line : ticket->payload.items) in.items.push_back({line.open_order_item_id, line.in_store->quantity});
      out.push_back(std::move(in));
    }
    if (advance) next_ticket += kPerSettle;
    return out;
  }
};

Store& store() {
  static Store s;
  return s;
}

void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void Settle(benchmark::State& state) {
  auto& s = store();
  std::vector<double> ms;
  for (auto _ : state) {
    OpenOrdersSettleInput in;
    in.tickets = s.pick_next(true);
    // 5 tickets x 4 lines x 2 pieces at 3.01..3.04.
    in.payments = {orders::PaymentInput{orders::PaymentMethod::Card, "121.00",
                                        orders::PaymentTransaction{{}, fmt::format("NEW-{:07}", s.next_reference++)}}};
    auto start = std::chrono::steady_clock::now();
    auto out = settle_open_orders(*s.ctx, s.session, in);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) throw std::runtime_error(app_error_display(out.error()));
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000);
  }
  report(state, ms);
}

void SettlePreview(benchmark::State& state) {
  auto& s = store();
  std::vector<double> ms;
  OpenOrdersSettlePreviewInput in;
  in.tickets = s.pick_next(false);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto out = preview_open_orders_settle(*s.ctx, s.session, in);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) throw std::runtime_error(app_error_display(out.error()));
    benchmark::DoNotOptimize(out);
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000);
  }
  report(state, ms);
}

BENCHMARK(Settle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1000);
BENCHMARK(SettlePreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1000);

}  // namespace
}  // namespace velmora::open_orders

BENCHMARK_MAIN();
