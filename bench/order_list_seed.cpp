/*
 * Fills a SQLite database with a made-up shop whose rows are computed in SQL from running numbers,
 * and keeps finished shops as files for reuse. One positional parameter list feeds the seeding
 * statements; steps that count something other than sales work on a copy with ?5 replaced. Clients
 * go in before the sales, and the sales before the tickets, whose last statement updates the
 * sequence row that the sales step wrote. The keeping step wraps a seeding callback: it expects an
 * open transaction and leaves a new one open when it succeeds. Failed statements and copies throw
 * std::runtime_error.
 */
#include "order_list_seed.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace velmora::bench {

namespace {

// Runs one statement; parameters past the ones it names are left out, so
// every statement of a seed takes the same list.
void run(db::Connection& conn, const std::string& sql, const std::vector<db::SqlValue>& params = {}) {
  auto st = db::Statement::prepare(conn, sql);
  if (!st) throw std::runtime_error(st.error() + "\n" + sql);
  const int named = st->parameter_count();
  // SQL parameters count from 1 and the list from 0, so ?5 is params[4]. SQLite counts up to the
  // highest number used, so a statement may skip some in between.
  for (int i = 0; i < named && i < static_cast<int>(params.size()); ++i) {
    if (auto bound = st->bind(i + 1, params[static_cast<std::size_t>(i)]); !bound) throw std::runtime_error(bound.error());
  }
  for (;;) {
    auto row = st->step();
    if (!row) throw std::runtime_error(row.error() + "\n" + sql);
    if (!*row) return;
  }
}

// ?1 tax_id, ?2 store_type, ?3 location_name, ?4 terminal_id, ?5 orders, ?6 cashier,
// ?7 first order id, ?8 series, ?9 period start, ?10 period seconds.
std::vector<db::SqlValue> sales_parameters(const OrderListSeed& s) {
  // The order is fixed by the numbers in the SQL: seed_shop overwrites index 4 (?5) and appends
  // ?11, so a value inserted here would shift them.
  return {s.tax_id, s.store_type, s.location_name, s.terminal_id, s.orders, s.cashier_worker_id, s.first_order_id,
          s.series, s.period_start, s.period_seconds};
}

}  // namespace

void seed_order_list_sales(db::Connection& conn, const OrderListSeed& s) {
  // Needed because the recursive query emits its first row before it tests the limit: a count of 0
  // would still insert one order. The count checks in seed_shop do the same.
  if (s.orders <= 0) return;
  const auto p = sales_parameters(s);
  // Sales are spread evenly and the last falls on the period's end: with 100 orders from id 1 over
  // 1000 seconds, order 1 comes 10 seconds after the start and order 100 at 1000. Every 50th is
  // cancelled an hour after its creation.
  run(conn,
      "WITH RECURSIVE n(i) AS (SELECT ?7 UNION ALL SELECT i + 1 FROM n WHERE i < ?7 + ?5 - 1) "
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, client_id, "
      "cashier_worker_id, subtotal, total_amount, invoice_type, order_status, order_group_id, created_at, "
      "cancelled_at, cancelled_terminal_id) SELECT ?1, ?2, ?3, ?4, i, printf('%s-F2-%07d', ?8, i), "
      "CASE WHEN i % 3 = 0 THEN i % 5000 + 1 END, ?6, 1000 + i % 4000, 1000 + i % 4000, 'simplified', "
      "CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'completed' END, i, "
      "strftime('%Y-%m-%dT%H:%M:%SZ', ?9 + (i - ?7 + 1) * ?10 / ?5, 'unixepoch'), "
      "CASE WHEN i % 50 = 0 THEN strftime('%Y-%m-%dT%H:%M:%SZ', ?9 + (i - ?7 + 1) * ?10 / ?5 + 3600, "
      "'unixepoch') END, CASE WHEN i % 50 = 0 THEN ?4 END FROM n",
      p);
  // Two garments of the sale's ticket (numbers restart every 10,000 tickets).
  run(conn,
      "INSERT INTO order_items (tax_id, store_type, location_name, terminal_id, order_id, name, price, quantity, "
      "tax_rate, line_subtotal, line_tax_amount, line_total_amount, created_at, updated_at, source_ticket_number, "
      "source_open_order_id) SELECT o.tax_id, o.store_type, o.location_name, o.terminal_id, o.order_id, "
      "CASE k.k WHEN 1 THEN 'Camisa' ELSE 'Pantalón' END, o.total_amount / 2, 1, 21, o.total_amount * 100 / 242, "
      "o.total_amount / 2 - o.total_amount * 100 / 242, o.total_amount / 2, o.created_at, o.created_at, "
      "o.order_id % 10000 + 1, printf('tk-%d', o.order_id) FROM orders AS o CROSS JOIN (SELECT 1 AS k UNION ALL "
      "SELECT 2) AS k WHERE o.tax_id = ?1 AND o.store_type = ?2 AND o.location_name = ?3 "
      "AND o.order_id BETWEEN ?7 AND ?7 + ?5 - 1 ORDER BY o.order_id, k.k",
      p);
  run(conn,
      "INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
      "amount, paid_at, terminal_id, cashier_worker_id, is_pay_back, provider, reference) SELECT tax_id, store_type, "
      "location_name, order_id, 1, CASE WHEN order_id % 10 = 0 THEN 'card' ELSE 'cash' END, total_amount, "
      "created_at, ?4, ?6, 0, CASE WHEN order_id % 10 = 0 THEN 'redsys_tpvpc' END, "
      "CASE WHEN order_id % 10 = 0 THEN printf('REF-%09d', order_id) END FROM orders WHERE tax_id = ?1 "
      "AND store_type = ?2 AND location_name = ?3 AND order_id BETWEEN ?7 AND ?7 + ?5 - 1",
      p);
  // Every 20th sale is refunded in full within its own group. A refund's id is the sale's plus ?5,
  // above the range of sales, so the range filters pick sales only.
  run(conn,
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, "
      "cashier_worker_id, subtotal, total_amount, invoice_type, order_status, order_group_id, source_order_id, "
      "created_at) SELECT tax_id, store_type, location_name, terminal_id, ?5 + order_id, "
      "printf('%s-R5-%07d', ?8, order_id), ?6, -total_amount, -total_amount, 'refund', 'completed', order_id, "
      "order_id, created_at FROM orders WHERE tax_id = ?1 AND store_type = ?2 AND location_name = ?3 "
      "AND order_id BETWEEN ?7 AND ?7 + ?5 - 1 AND order_id % 20 = 0",
      p);
  // Covers the highest id a refund can have: 1000 orders from id 1 put the refund of sale 1000 at
  // 2000, and 1 + 2 * 1000 - 1 = 2000. MAX keeps a counter that is already higher.
  run(conn,
      "INSERT INTO order_sequence (tax_id, store_type, location_name, current_order_id) "
      "VALUES (?1, ?2, ?3, ?7 + 2 * ?5 - 1) ON CONFLICT (tax_id, store_type, location_name) "
      "DO UPDATE SET current_order_id = MAX(current_order_id, excluded.current_order_id)",
      p);
}

void seed_shop(db::Connection& conn, const ShopSeed& s) {
  const auto p = sales_parameters(s.sales);
  if (s.clients > 0) {
    // Names from a few first names and surnames; ?5 is the count here.
    auto c = p;
    c[4] = s.clients;
    run(conn,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?5) "
        "INSERT INTO clients (client_id, tax_id, store_type, phone, client_name, email, balance, total_spent, "
        "total_orders, visit_count, last_visit_at) SELECT i, ?1, ?2, printf('6%08d', i), "
        "(CASE i % 7 WHEN 0 THEN 'Ana' WHEN 1 THEN 'Luis' WHEN 2 THEN 'María' WHEN 3 THEN 'Jordi' "
        "WHEN 4 THEN 'Lucía' WHEN 5 THEN 'Pablo' ELSE 'Carmen' END) || ' ' || "
        "(CASE (i / 7) % 9 WHEN 0 THEN 'García' WHEN 1 THEN 'Martínez' WHEN 2 THEN 'López' WHEN 3 THEN 'Sánchez' "
        "WHEN 4 THEN 'Pérez' WHEN 5 THEN 'Gómez' WHEN 6 THEN 'Fernández' WHEN 7 THEN 'Anaya' ELSE 'Ruiz' END) "
        "|| ' ' || i, printf('c%d@example.com', i), i % 500, (i * 37) % 100000, i % 40, i % 60, "
        "printf('2025-%02d-%02d 10:00:00', 1 + i % 12, 1 + i % 28) FROM n",
        c);
  }
  seed_order_list_sales(conn, s.sales);
  if (s.tickets_in_store > 0) {
    // Taken in over the last ten days of the period, every 3rd for a client,
    // every 4th ready; ?5 is the count here, ?11 whether clients exist.
    auto t = p;
    t[4] = s.tickets_in_store;
    // Tickets name clients i % 5000 + 1, up to 5000, so with fewer clients they name none. The
    // base list has ten values, which makes this one ?11.
    t.emplace_back(static_cast<std::int64_t>(s.clients >= 5000 ? 1 : 0));
    run(conn,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?5) "
        "INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, client_id, "
        "delivery_date, created_at, updated_at, status, label_total) SELECT printf('t-%06d', i), ?1, ?2, ?3, i, "
        "CASE WHEN ?11 AND i % 3 = 0 THEN i % 5000 + 1 END, "
        "strftime('%Y-%m-%d', ?9 + ?10 + 3 * 86400, 'unixepoch'), "
        "strftime('%Y-%m-%d %H:%M:%S', ?9 + ?10 - 864000 + i * 864000 / ?5, 'unixepoch'), "
        "strftime('%Y-%m-%d %H:%M:%S', ?9 + ?10 - 864000 + i * 864000 / ?5, 'unixepoch'), "
        "CASE WHEN i % 4 = 0 THEN 'ready' ELSE 'received' END, 8 FROM n",
        t);
    // Line k takes labels 2k - 1 and 2k, so four lines use the 8 of label_total. It adds lines to
    // every ticket of the store, so the store must have held none before.
    run(conn,
        "WITH RECURSIVE k(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM k WHERE k < 4) "
        "INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, name, price, quantity, "
        "tax_rate, position, first_label_number, last_label_number, created_at, updated_at) "
        "SELECT o.tax_id, o.store_type, o.location_name, o.open_order_id, 'Camisa ' || k.k, 300 + k.k, '2.00', "
        "'21.00', k.k, 2 * k.k - 1, 2 * k.k, o.created_at, o.created_at FROM open_orders AS o CROSS JOIN k "
        "WHERE o.tax_id = ?1 AND o.store_type = ?2 AND o.location_name = ?3 ORDER BY o.ticket_number, k.k",
        t);
    run(conn,
        "UPDATE order_sequence SET current_ticket_number = ?5 WHERE tax_id = ?1 AND store_type = ?2 "
        "AND location_name = ?3",
        t);
  }
  if (s.gift_cards > 0) {
    auto g = p;
    g[4] = s.gift_cards;
    // Letters count in base 26 and the digits repeat i: card 27 is BBAAA00027. By i % 5 a card is
    // used, cancelled, active but expired in 2020, active until 2099, or active with no expiry.
    run(conn,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?5) "
        "INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status, expires_at, used_at, created_at) "
        "SELECT ?1, ?2, printf('%s%05d', char(65 + i % 26, 65 + (i / 26) % 26, 65 + (i / 676) % 26, "
        "65 + (i / 17576) % 26, 65), i % 100000), 100 * (1 + i % 200), "
        "CASE i % 5 WHEN 0 THEN 'used' WHEN 1 THEN 'cancelled' ELSE 'active' END, "
        "CASE WHEN i % 5 = 2 THEN '2020-01-01' WHEN i % 5 = 3 THEN '2099-12-31' ELSE NULL END, "
        "CASE WHEN i % 5 = 0 THEN '2025-06-01 10:00:00' ELSE NULL END, "
        "printf('2025-%02d-%02d 10:00:00', 1 + i % 12, 1 + i % 28) FROM n",
        g);
  }
}

std::filesystem::path kept_shops_folder() {
  const char* named = std::getenv("VELMORA_BENCH_SHOPS");
  return named && *named ? std::filesystem::path(named) : std::filesystem::path("/tmp/velmora-bench-shops");
}

// An existing file is taken by its name alone, so key must carry whatever shapes the data; after a
// change to the seeding, delete the old file or use a new key.
void seed_kept_shop(db::Connection& conn, const std::string& key, const std::function<void()>& seed) {
  const auto folder = kept_shops_folder();
  const auto file = folder / (key + ".db");
  const auto started = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  if (std::filesystem::exists(file)) {
    // SQLite refuses to start a backup into a connection that has a transaction open.
    run(conn, "COMMIT");
    sqlite3* kept = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &kept, SQLITE_OPEN_READONLY, nullptr);
    // Copies from kept into conn and replaces all that its main database held.
    sqlite3_backup* copy = rc == SQLITE_OK ? sqlite3_backup_init(conn.raw(), "main", kept, "main") : nullptr;
    if (copy) {
      rc = sqlite3_backup_step(copy, -1);
      sqlite3_backup_finish(copy);
    }
    // When the backup cannot start, SQLite leaves the error on the destination connection, hence
    // conn.
    std::string failure = copy ? (rc == SQLITE_DONE ? "" : sqlite3_errstr(rc)) : sqlite3_errmsg(conn.raw());
    sqlite3_close(kept);
    if (!failure.empty()) throw std::runtime_error("cannot copy the kept shop " + file.string() + ": " + failure);
    run(conn, "BEGIN IMMEDIATE");
    std::printf("kept shop %s copied in %.1f s\n", file.c_str(), seconds());
    return;
  }
  seed();
  std::printf("seeded shop %s in %.1f s\n", key.c_str(), seconds());
  std::filesystem::create_directories(folder);
  // Written under another name and renamed when complete, so an interrupted write is not taken for
  // a kept shop. A leftover is removed first because VACUUM INTO rejects a file with content.
  const auto partial = folder / (key + ".db.partial");
  std::filesystem::remove(partial);
  // VACUUM cannot run inside a transaction.
  run(conn, "COMMIT");
  run(conn, "VACUUM INTO ?1", {partial.string()});
  std::filesystem::rename(partial, file);
  run(conn, "BEGIN IMMEDIATE");
}

}  // namespace velmora::bench
