// The three sales writes of a till in a busy shop, in process: a drop-off
// ticket (`open_orders/create`, 2 lines), its pickup settlement in cash
// (`open_orders/settle`) and a one-line cash refund (`orders/refund`, with
// the order detail it answers), among VELMORA_BENCH_ORDERS earlier sales
// (100,000 by default, two lines and a payment each) and 2,000 tickets in
// the store. Each call runs in a shop-context frame of its own (the derived
// order lists brought up to date) and is followed by `PRAGMA optimize;`, as
// every committed write is, so its statements are prepared again.
//   build/bench/sales_write_bench [rounds]
// Prints per call the statements it ran (SQLITE_TRACE_STMT, trigger lines
// left out), the thread CPU per operation and p50/p99 latency at one client.
// The database is in memory, so the commit's encryption and sync are not in
// the figures; everything runs in one outer transaction.

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "cash/cash_shift_gate.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "open_orders/ticket_changes.hpp"
#include "open_orders/ticket_settlement.hpp"
#include "open_orders/ticket_writes.hpp"
#include "orders/lists/order_lists.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/revisions/revision_actions.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"
#include "shop/shop_context.hpp"

namespace {

using namespace velmora;

// The seed statements in Shop spell these four values out as literals, so a change here has to be
// made there too, or the calls would look in a shop with no sales and no tickets.
const TerminalContext kTerminal{"B12345678", "laundry", "Centro", "term-1"};
constexpr int kTicketsInStore = 2000;

std::int64_t order_count() {
  const char* text = std::getenv("VELMORA_BENCH_ORDERS");
  return text ? std::atoll(text) : 100000;
}

// The overloads of must turn a failed result into an exception that carries the name of the step,
// which main prints before it exits with 1. Result holds an app error that has to be rendered as
// text; TextResult already holds text. The value is moved out, so T need not be copyable.
template <class T>
T must(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + app_error_display(r.error()));
  return std::move(*r);
}
void must(Result<void> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + app_error_display(r.error()));
}
void must(TextResult<void> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
}

// Statements started while counting, trigger programs left out.
// VELMORA_BENCH_TRACE=1 prints each statement of the first round.
struct StatementCounter {
  bool on = false;
  bool print = false;
  int count = 0;
};
// Called by SQLite as each statement starts. For a trigger program the text in x is a comment
// starting with two dashes, which is how trigger lines are told apart and skipped. The hook stays
// installed for the whole run, so `on` decides what counts.
int count_statement(unsigned, void* data, void* stmt, void* x) {
  auto* counter = static_cast<StatementCounter*>(data);
  const char* sql = static_cast<const char*>(x);
  if (!counter->on || (sql && sql[0] == '-' && sql[1] == '-')) return 0;
  ++counter->count;
  if (counter->print) {
    // The expanded text has the bound values filled in. It is null when memory runs out or the
    // text would exceed SQLite's length limit, hence the fallback to the unexpanded SQL. The
    // string belongs to the caller; freeing null does nothing.
    char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    std::printf("  %3d %.2000s\n", counter->count, text ? text : sql);
    sqlite3_free(text);
  }
  return 0;
}

// CPU time of the calling thread only, so time spent waiting or in other threads is left out. For
// example, 2 s and 500,000 ns give 2000.5 ms.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
  std::vector<double> wall_ms, cpu_ms;
  // Overwritten by each measured call, not summed: the printed count is that of the last round.
  int statements = 0;
};

void print_figures(const char* name, Figures f) {
  // Sorts in place, which is why print_figures takes its Figures by value. With 300 runs p50 reads
  // index 150 and p99 index 297; the min keeps a q close to 1 inside the vector.
  auto at = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  double cpu = 0;
  for (double c : f.cpu_ms) cpu += c;
  std::printf("%-20s statements %3d  cpu/op %6.3f ms  p50 %6.3f ms  p99 %6.3f ms  (%zu runs)\n", name,
              f.statements, cpu / static_cast<double>(f.cpu_ms.size()), at(f.wall_ms, 0.5), at(f.wall_ms, 0.99),
              f.wall_ms.size());
}

// One call's frame, as an entry runs it.
template <class Work>
auto run_in_frame(db::Connection& conn, Work&& work) {
  // Each call opens a fresh context, and measured times this whole function, so opening the
  // context and flushing the derived outputs are both part of the figures. If the work fails, the
  // throw comes before the flush.
  auto ctx = open_shop_context(conn, kTerminal);
  if (!ctx) throw std::runtime_error(app_error_display(ctx.error()));
  auto result = work(*ctx);
  if (!result) throw std::runtime_error("call: " + app_error_display(result.error()));
  must(crud::flush_derived_outputs(*ctx), "derived outputs");
  // For Result<void> this branch is dropped at compile time and the function returns void;
  // otherwise the value is moved out to the caller.
  if constexpr (!std::is_same_v<std::decay_t<decltype(result)>, Result<void>>) return std::move(*result);
}

// The seeded store and its statement counter. SQLite keeps the address of `counter`, so a Shop
// must stay where it was built. The sales and tickets of each round remain in the store, so later
// rounds run on slightly more rows.
struct Shop {
  db::Connection conn;
  StatementCounter counter;

  // Static because it supplies `conn` in the constructor's initializer list, before the other
  // members exist.
  static db::Connection open_memory() {
    auto c = db::Connection::open(":memory:", 6);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
  void exec(const std::string& sql) { must(conn.exec(sql), "seed"); }

  explicit Shop(std::int64_t orders) : conn(open_memory()) {
    must(db::register_natural_collation(conn), "collation");
    must(db::create_schema(conn), "schema");
    exec("PRAGMA foreign_keys = ON;");
    exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro');");
    exec("BEGIN IMMEDIATE;");
    run_in_frame(conn, [](crud::CrudContext& crud) -> Result<void> {
      VELMORA_TRY(preferences::seed_global_setting_defaults(crud, "laundry"));
      VELMORA_TRY(preferences::seed_location_setting_defaults(crud, "Centro", "Sol", "A"));
      // The bench opens no cash shift, although hooks() installs the cash shift gate. The saved
      // list accordingly has no key for cash shifts.
      return save_global_setting(crud, preferences::kEnabledCapabilitiesKey,
                                 preferences::capability_keys_json({"orders", "catalog", "clients", "settings",
                                                                    "workers", "report", "administration",
                                                                    "printing"}));
    });
    // Sales are spread evenly over 1,095 days from 2022-01-01 UTC: with 100,000 of them, one about
    // every 946 seconds. Each sale is its own order group, since order_group_id equals order_id.
    // Money is in hundredths, so 3060 stands for 30.60.
    exec(fmt::format(
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {0}) "
        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
        "total_amount, invoice_type, order_status, order_group_id, created_at) SELECT 'B12345678', 'laundry', "
        "'Centro', 'term-1', i, printf('A-F2-%07d', i), 2529, 3060, 'simplified', 'completed', i, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 1640995200 + i * 94608000 / {0}, 'unixepoch') FROM s",
        orders));
    // Each string gives a name, a price and a quantity, the numbers in hundredths. A pass inserts
    // one line for every order, so the two passes give each sale its two lines.
    for (const char* line : {"'Camisa', 300, 300", "'Traje', 1200, 200"}) {
      exec(fmt::format("INSERT INTO order_items (tax_id, store_type, location_name, terminal_id, order_id, name, "
                       "price, quantity, tax_rate, line_discount_percentage, line_discount_amount, line_subtotal, "
                       "line_tax_amount, line_total_amount, unit) SELECT tax_id, store_type, location_name, "
                       "terminal_id, order_id, {}, 2100, 0, 0, 1500, 0, 1500, 'piece' FROM orders",
                       line));
    }
    // Amount and time come from the order row itself, so each seeded sale is paid in full by one
    // payment.
    exec("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
         "amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) SELECT tax_id, store_type, location_name, "
         "order_id, 1, 'cash', total_amount, created_at, 'term-1', 1, 0 FROM orders");
    // Ticket i is created i seconds after midnight: ticket 2000 gets 00:33:20.
    exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, created_at) "
        "SELECT printf('seed-%06d', i), 'B12345678', 'laundry', 'Centro', i, "
        "printf('2026-01-01 %02d:%02d:%02d', i / 3600, (i / 60) % 60, i % 60) FROM n",
        kTicketsInStore));
    // One line of three pieces per ticket. The labels 1 to 3 match the quantity, so change them
    // together.
    exec("INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, name, price, quantity, "
         "tax_rate, position, first_label_number, last_label_number) SELECT tax_id, store_type, location_name, "
         "open_order_id, 'Camisa', 300, '3.00', '21.00', 1, 1, 3 FROM open_orders");
    // The counters start at the highest numbers seeded above; lower ones would let new sales and
    // tickets draw numbers already taken.
    exec(fmt::format("INSERT INTO order_sequence (tax_id, store_type, location_name, current_order_id, "
                     "current_ticket_number) VALUES ('B12345678', 'laundry', 'Centro', {}, {})",
                     orders, kTicketsInStore));
    // Gathers planner statistics once all rows are in, so that the measured statements are planned
    // for the seeded sizes.
    exec("ANALYZE; PRAGMA optimize;");
    sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, &count_statement, &counter);
  }

  template <class Work>
  auto in_shop(Work&& work) {
    return run_in_frame(conn, std::forward<Work>(work));
  }

  // Runs the call measured, then the per-write optimize outside the figures.
  template <class Work>
  auto measured(Figures& f, Work&& work) {
    counter.count = 0;
    counter.on = true;
    // The CPU clock is read outside the wall clock on both sides, so reading it adds nothing to
    // the wall time.
    const double cpu0 = thread_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    auto out = in_shop(std::forward<Work>(work));
    f.wall_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    f.cpu_ms.push_back(thread_cpu_ms() - cpu0);
    counter.on = false;
    f.statements = counter.count;
    if (counter.print) std::printf("  (%d statements)\n", counter.count);
    // Runs after counting has stopped, so its own statements are not in the figure.
    exec("PRAGMA optimize;");
    return out;
  }
};

const orders::OrderHooks& hooks() {
  // Built once and kept until exit, so the reference handed to each context stays valid.
  static const orders::OrderHooks out = [] {
    orders::OrderHooks h = open_orders::ticket_hooks();
    h.cash_shift_gate = [](crud::CrudContext& c, const UtcClock& clock) { return cash::cash_shift_gate(c, clock); };
    return h;
  }();
  return out;
}

// Prices, quantities and discounts are decimal text here, unlike the integer hundredths in the
// seeded order lines. A null discount leaves the field unset.
orders::CheckoutItemInput line(const char* name, const char* price, const char* quantity, const char* discount) {
  orders::CheckoutItemInput in;
  *in.name = name;
  in.price = price;
  in.quantity = quantity;
  if (discount) in.line_discount_percentage = discount;
  return in;
}

}  // namespace

int main(int argc, char** argv) try {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::int64_t n = order_count();
  // Has to precede the Shop, whose constructor already runs a frame that flushes derived outputs.
  register_derived_rebuild(DerivedRebuild::OrderLists, &orders::rebuild_order_groups);
  const auto started = std::chrono::steady_clock::now();
  Shop shop(n);
  std::printf("seeded %lld sales and %d tickets in store in %.1f s\n", static_cast<long long>(n), kTicketsInStore,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  const SignedInSession session{kTerminal, "token", 1, WorkerRole::Admin};
  Figures create, settle, refund;
  const bool trace = std::getenv("VELMORA_BENCH_TRACE") != nullptr;
  // A round is a chain: the ticket created is the one settled, and the sale that comes out of it
  // is the one refunded.
  for (int r = 0; r < rounds; ++r) {
    // With tracing on, the first round's times include the printing.
    shop.counter.print = trace && r == 0;
    open_orders::OpenOrdersCreateInput in;
    // The round number makes the id unique, from ...000000000001 on; seeded ids start with "seed-"
    // and cannot clash.
    in.open_order_id = fmt::format("00000000-0000-4000-8000-{:012}", r + 1);
    // 3 x 3.00 is 9.00, and 2 x 12.00 less 10 % is 21.60. Together they make the 30.60 paid below,
    // so the lines and the payment must change together.
    in.items = {line("Camisa", "3.00", "3.00", nullptr), line("Traje", "12.00", "2.00", "10.00")};
    auto ticket = shop.measured(create, [&](crud::CrudContext& crud) {
      open_orders::OpenOrdersContext ctx{crud, system_utc_clock(), std::nullopt, hooks()};
      return open_orders::create_open_order(ctx, session, in);
    });

    open_orders::OpenOrdersSettleInput pick;
    open_orders::TicketSettleTicketInput t{ticket.ticket.open_order_id, ticket.ticket.revision, {}};
    // Picks every line whole, with the quantity the create call just reported as in store.
    for (const auto& l : ticket.ticket.items) t.items.push_back({l.open_order_item_id, l.in_store->quantity});
    pick.tickets = {std::move(t)};
    pick.payments = {orders::PaymentInput{orders::PaymentMethod::Cash, "30.60", {}}};
    auto sale = shop.measured(settle, [&](crud::CrudContext& crud) {
      open_orders::OpenOrdersContext ctx{crud, system_utc_clock(), std::nullopt, hooks()};
      return open_orders::settle_open_orders(ctx, session, pick);
    });

    const std::int64_t order_id = sale.order->order_id;
    orders::OrderRefundBody body;
    body.order_id = order_id;
    body.refund_cash_amount = "3.00";
    body.refund_card_amount = "0.00";
    {
      // The lookup of the line and of the group's revision goes around measured, so neither is
      // timed or counted. The revision is read after the settlement, since the refund has to name
      // the group's current one.
      auto camisa = db::query_int(shop.conn, fmt::format("SELECT order_item_id FROM order_items WHERE order_id = {} "
                                                         "AND name = 'Camisa'",
                                                         order_id));
      auto revision = shop.in_shop([&](crud::CrudContext& crud) {
        return orders::load_order_group(crud, kTerminal, "Centro", order_id);
      }).group_revision;
      if (!camisa) throw std::runtime_error("refund source not found");
      // One of the three shirts at 3.00 without discount, which is the cash amount set above.
      body.items = {{*camisa, "1.00"}};
      body.group_revision = static_cast<std::int64_t>(revision);
    }
    shop.measured(refund, [&](crud::CrudContext& crud) {
      orders::OrdersContext ctx{crud, hooks()};
      return orders::refund_order_action(ctx, session, body);
    });
  }
  print_figures("open_orders/create", std::move(create));
  print_figures("open_orders/settle", std::move(settle));
  print_figures("orders/refund", std::move(refund));
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "%s\n", e.what());
  return 1;
}
