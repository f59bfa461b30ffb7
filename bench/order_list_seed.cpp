#include "order_list_seed.hpp"

#include <stdexcept>
#include <vector>

namespace velmora::bench {

namespace {

void run(db::Connection& conn, const std::string& sql, const std::vector<db::SqlValue>& params) {
  auto done = db::execute(conn, sql, params);
  if (!done) throw std::runtime_error(done.error());
}

}  // namespace

void seed_order_list_sales(db::Connection& conn, const OrderListSeed& s) {
  const std::vector<db::SqlValue> scope{s.tax_id, s.store_type, s.location_name, s.terminal_id, s.orders,
                                        s.cashier_worker_id};
  run(conn,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?5) "
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, client_id, "
      "cashier_worker_id, subtotal, total_amount, invoice_type, order_status, order_group_id, created_at, "
      "cancelled_at, cancelled_terminal_id) SELECT ?1, ?2, ?3, ?4, i, printf('A-F2-%07d', i), "
      "CASE WHEN i % 3 = 0 THEN i % 5000 + 1 END, ?6, 1000 + i % 4000, 1000 + i % 4000, 'simplified', "
      "CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'completed' END, i, "
      "strftime('%Y-%m-%dT%H:%M:%SZ', 1640995200 + i * 94608000 / ?5, 'unixepoch'), "
      "CASE WHEN i % 50 = 0 THEN strftime('%Y-%m-%dT%H:%M:%SZ', 1640995200 + i * 94608000 / ?5 + 3600, "
      "'unixepoch') END, CASE WHEN i % 50 = 0 THEN ?4 END FROM n",
      scope);
  // Two garments of the sale's ticket (numbers restart every 10,000 tickets).
  run(conn,
      "INSERT INTO order_items (tax_id, store_type, location_name, terminal_id, order_id, name, price, quantity, "
      "tax_rate, line_subtotal, line_tax_amount, line_total_amount, created_at, updated_at, source_ticket_number, "
      "source_open_order_id) SELECT o.tax_id, o.store_type, o.location_name, o.terminal_id, o.order_id, "
      "CASE k.k WHEN 1 THEN 'Camisa' ELSE 'Pantalón' END, o.total_amount / 2, 1, 21, o.total_amount * 100 / 242, "
      "o.total_amount / 2 - o.total_amount * 100 / 242, o.total_amount / 2, o.created_at, o.created_at, "
      "o.order_id % 10000 + 1, printf('tk-%d', o.order_id) FROM orders AS o CROSS JOIN (SELECT 1 AS k UNION ALL "
      "SELECT 2) AS k WHERE o.tax_id = ?1 AND o.store_type = ?2 AND o.location_name = ?3 ORDER BY o.order_id, k.k",
      {s.tax_id, s.store_type, s.location_name});
  run(conn,
      "INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
      "amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) SELECT tax_id, store_type, location_name, "
      "order_id, 1, CASE WHEN order_id % 10 = 0 THEN 'card' ELSE 'cash' END, total_amount, created_at, ?4, ?6, 0 "
      "FROM orders WHERE tax_id = ?1 AND store_type = ?2 AND location_name = ?3",
      scope);
  run(conn,
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, "
      "cashier_worker_id, subtotal, total_amount, invoice_type, order_status, order_group_id, source_order_id, "
      "created_at) SELECT tax_id, store_type, location_name, terminal_id, ?5 + order_id, "
      "printf('A-R5-%07d', order_id), ?6, -total_amount, -total_amount, 'refund', 'completed', order_id, order_id, "
      "created_at FROM orders WHERE tax_id = ?1 AND store_type = ?2 AND location_name = ?3 AND order_id % 20 = 0",
      scope);
}

}  // namespace velmora::bench
