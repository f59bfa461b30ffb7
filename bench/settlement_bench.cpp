// Pickup settlement in a busy store: 20,000 tickets in the store (four lines
// each) among 500,000 earlier sales of two lines, one payment each
// (VELMORA_BENCH_TICKETS, VELMORA_BENCH_PAYMENTS; the seeded shop is kept
// under /tmp for the next run). Run by hand:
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

#include "bench_support.hpp"
#include "database/db_connection.hpp"
#include "order_list_seed.hpp"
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

// A seeded shop shared by both benchmarks. `crud` is opened on the handle of `conn` and `ctx` is
// built over `crud`, so the declaration order matters: members are destroyed in reverse. One
// context serves the whole run and no derived outputs are flushed here, so the times cover the
// call alone.
struct Store {
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> crud;
  std::unique_ptr<OpenOrdersContext> ctx;
  SignedInSession session{TerminalContext{"B12345678", "laundry", "Centro", "term-1"}, "token", 1, WorkerRole::Admin};
  // First seeded ticket not yet settled; its id is this number padded to six digits, as in
  // t-000001.
  int next_ticket = 1;
  // Gives every card payment a reference of its own, NEW-0000001 and so on.
  int next_reference = 1;
  std::int64_t tickets = kTickets;

  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }
  static void ok(Result<void> r) {
    if (!r) throw std::runtime_error(app_error_display(r.error()));
  }

  Store() : conn(std::move(*db::Connection::open(":memory:", 6))) {
    check(db::register_natural_collation(conn));
    check(db::create_schema(conn));
    // The constructor issues no COMMIT after this BEGIN, so the settles run inside the open
    // transaction and their times hold no commit.
    check(conn.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                    "('B12345678','laundry','Centro'); BEGIN IMMEDIATE;"));
    auto opened = crud::open_crud_context(conn.raw(), session.context, crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    crud = std::make_unique<crud::CrudContext>(std::move(*opened));
    const auto payments = bench::size_from_environment("VELMORA_BENCH_PAYMENTS", 500000);
    tickets = bench::size_from_environment("VELMORA_BENCH_TICKETS", kTickets);
    // The name under which the shop is kept holds only the two sizes. A change to the seeding in
    // the callback leaves the name as it was, so a shop kept earlier has to be removed for the
    // change to show.
    bench::seed_kept_shop(conn, fmt::format("settlement-{}-{}", payments, tickets), [&] {
      ok(preferences::seed_global_setting_defaults(*crud, "laundry"));
      ok(preferences::seed_location_setting_defaults(*crud, "Centro", "Sol", "A"));
      // No cash shift to open: the gate is not what is measured.
      ok(save_global_setting(*crud, preferences::kEnabledCapabilitiesKey,
                             preferences::capability_keys_json({"orders", "catalog", "clients", "settings", "workers",
                                                                "report", "administration", "printing"})));
      // One payment per sale (every 10th by card, with its approval reference).
      bench::ShopSeed seed;
      // Must equal the tax id of `session`, or the seeded rows would belong to another shop.
      seed.sales.tax_id = "B12345678";
      seed.sales.orders = payments;
      seed.tickets_in_store = tickets;
      bench::seed_shop(conn, seed);
      check(conn.exec("ANALYZE;"));
    });
    orders::OrderHooks hooks = ticket_hooks();
    hooks.cash_shift_gate = [](crud::CrudContext& c, const UtcClock& clock) { return cash::cash_shift_gate(c, clock); };
    ctx = std::make_unique<OpenOrdersContext>(OpenOrdersContext{*crud, system_utc_clock(), std::nullopt, hooks});
  }

  // The next five tickets, picked whole as read now.
  std::vector<TicketSettleTicketInput> pick_next(bool advance) {
    std::vector<TicketSettleTicketInput> out;
    for (int k = 0; k < kPerSettle; ++k) {
      // With the default 20,000 tickets the last full pick starts at 19,996.
      if (next_ticket + k > tickets) throw std::runtime_error("out of tickets");
      // Read at the time of the pick, because the settlement input carries the ticket's revision
      // and the quantities still in store.
      auto ticket = load_ticket(*ctx, fmt::format("t-{:06}", next_ticket + k));
      if (!ticket) throw std::runtime_error(app_error_display(ticket.error()));
      TicketSettleTicketInput in{ticket->payload.open_order_id, ticket->payload.revision, {}};
      for (const auto& line : ticket->payload.items) in.items.push_back({line.open_order_item_id, line.in_store->quantity});
      out.push_back(std::move(in));
    }
    // Settling uses the tickets up, so the caller advances; a preview leaves them for the next
    // pick.
    if (advance) next_ticket += kPerSettle;
    return out;
  }
};

Store& store() {
  // Built by whichever benchmark runs first, before its timing loop, so seeding is in no figure.
  // The later one sees what the first has written.
  static Store s;
  return s;
}

void report(benchmark::State& state, std::vector<double>& ms) {
  // Sorts the caller's samples in place. With 1,000 of them p50 reads index 500 and p99 index 990.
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
    // The clock starts after the tickets are loaded and the payment is built, so only the
    // settlement is timed. SetIterationTime reports that span, which is what UseManualTime needs.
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
  // Picked once without advancing: every iteration previews the same five tickets at the same
  // revisions.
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

// 1,000 iterations use up 5,000 tickets and the preview needs five more, so a run of both needs at
// least 5,005 in the store. Raise the ticket count along with the iterations, or pick_next throws.
BENCHMARK(Settle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1000);
BENCHMARK(SettlePreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1000);

}  // namespace
}  // namespace velmora::open_orders

BENCHMARK_MAIN();
