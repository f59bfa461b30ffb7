// orders/refund and orders/adjustment on one order group of 20 documents
// among VELMORA_BENCH_ORDERS other sales (1,000,000 by default). Each run
// is undone (savepoint) so every one meets the same group; prints p50/p99.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "orders/revisions/adjustment.hpp"
#include "orders/ledger/invoice_numbering.hpp"
#include "orders/reads/document_links.hpp"
#include "orders/model/invoice_series.hpp"
#include "orders/revisions/refund_computation.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/model/order_hooks_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/revisions/refund_order.hpp"
#include "orders/ledger/sale_writer.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"

namespace {

using namespace velmora;
using namespace velmora::orders;

const TerminalContext kTerminal{"B1", "laundry", "Centro", "term-1"};

std::int64_t order_count() { return bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000); }

using bench::must;

Result<void> no_gate(crud::CrudContext&, const UtcClock&) { return {}; }
const OrderHooks kNoGate{.cash_shift_gate = &no_gate};

// Sales 1..n with one line each, paid in cash; every 20th refunded.
void seed_other_sales(orders::testing::OrdersDb& db, std::int64_t n) {
  db.exec(fmt::format(
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {0}) "
      "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
      "total_amount, invoice_type, order_status, order_group_id, created_at) SELECT 'B1', 'laundry', 'Centro', "
      "'term-1', i, printf('A-F2-%07d', i), 1000 + i % 4000, 1000 + i % 4000, 'simplified', 'completed', i, "
      "strftime('%Y-%m-%dT%H:%M:%SZ', 1640995200 + i * 94608000 / {0}, 'unixepoch') FROM s",
      n));
  db.exec("INSERT INTO order_items (tax_id, store_type, location_name, terminal_id, order_id, name, price, quantity, "
          "tax_rate, line_discount_percentage, line_discount_amount, line_subtotal, line_tax_amount, "
          "line_total_amount, unit) SELECT tax_id, store_type, location_name, terminal_id, order_id, 'Camisa', "
          "total_amount, 100, 2100, 0, 0, total_amount, 0, total_amount, 'piece' FROM orders");
  db.exec("INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, "
          "payment_method, amount, paid_at, terminal_id, cashier_worker_id, is_pay_back) SELECT tax_id, store_type, "
          "location_name, order_id, 1, 'cash', total_amount, created_at, 'term-1', 1, 0 FROM orders");
  db.exec(fmt::format("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, "
                      "subtotal, total_amount, invoice_type, order_status, order_group_id, source_order_id, "
                      "created_at) SELECT tax_id, store_type, location_name, terminal_id, {} + order_id, "
                      "printf('A-R5-%07d', order_id), -total_amount, -total_amount, 'refund', 'completed', "
                      "order_id, order_id, created_at FROM orders WHERE order_id % 20 = 0",
                      n));
  db.exec(fmt::format("INSERT INTO order_sequence (tax_id, store_type, location_name, current_order_id) VALUES "
                      "('B1', 'laundry', 'Centro', {})",
                      2 * n));
}

CheckoutItemInput goods(int i) {
  CheckoutItemInput in;
  in.name = fmt::format("Prenda {}", i);
  in.price = "10.00";
  in.quantity = "5";
  return in;
}

struct Group {
  std::int64_t group_id = 0;
  std::int64_t current = 0;
  std::vector<std::int64_t> lines;  // the current document's order_item_ids
};

Group current_of(orders::testing::OrdersDb& db, std::int64_t group_id) {
  Group g;
  g.group_id = group_id;
  auto facts = must(load_order_group(*db.crud, kTerminal, "Centro", group_id), "group");
  g.current = facts.current_order_id;
  auto ids = db.one(fmt::format("SELECT GROUP_CONCAT(order_item_id) FROM (SELECT order_item_id FROM order_items "
                                "WHERE location_name = 'Centro' AND order_id = {} ORDER BY order_item_id)",
                                g.current));
  std::size_t start = 0;
  while (start < ids.size()) {
    auto end = ids.find(',', start);
    if (end == std::string::npos) end = ids.size();
    g.lines.push_back(std::stoll(ids.substr(start, end - start)));
    start = end + 1;
  }
  return g;
}

std::uint64_t revision_of(orders::testing::OrdersDb& db, std::int64_t group_id) {
  return must(load_order_group(*db.crud, kTerminal, "Centro", group_id), "group").group_revision;
}

OrderRefundBody one_back(orders::testing::OrdersDb& db, const Group& g, std::size_t line) {
  OrderRefundBody body;
  body.order_id = g.current;
  body.group_revision = static_cast<std::int64_t>(revision_of(db, g.group_id));
  body.items = {{g.lines[line % g.lines.size()], "1"}};
  body.refund_cash_amount = "10.00";
  body.refund_card_amount = "0.00";
  return body;
}

// The remaining lines with one piece less of the first.
OrderAdjustmentBody one_less(orders::testing::OrdersDb& db, const Group& g) {
  auto source = must(load_revision_source(*db.crud, "Centro", g.current), "source");
  auto remaining = must(remaining_lines_of(*source), "remaining");
  OrderAdjustmentBody body;
  body.order_id = g.current;
  body.source_order_id = g.current;
  body.group_revision = static_cast<std::int64_t>(revision_of(db, g.group_id));
  bool lowered = false;
  for (const auto& line : remaining) {
    OrderRevisionItemInput in;
    in.order_item_id = line.order_item_id;
    in.name = line.name;
    in.price = format_money_cents(line.price);
    in.quantity = line.quantity;
    auto cents = parse_decimal_cents(line.quantity);
    if (!lowered && cents && *cents > 100) {
      in.quantity = format_money_cents(*cents - 100);
      lowered = true;
    }
    body.items.push_back(std::move(in));
  }
  body.discount_percentage = "0.00";
  body.fixed_discount_amount = "0.00";
  body.refund_cash_amount = "10.00";
  body.refund_card_amount = "0.00";
  return body;
}

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%-18s runs %4zu  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", name, ms.size(), at(0.50), at(0.99),
              ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::int64_t n = order_count();
  auto started = std::chrono::steady_clock::now();
  orders::testing::OrdersDb db;
  must(preferences::seed_global_setting_defaults(*db.crud, "laundry"), "defaults");
  must(preferences::seed_location_setting_defaults(*db.crud, "Centro", "Tintoreria Sol", "A"), "store defaults");
  std::vector<std::string> keys{"orders", "catalog", "clients", "settings", "workers", "report", "administration",
                                "printing"};
  must(save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey, preferences::capability_keys_json(keys)),
       "capabilities");
  seed_other_sales(db, n);

  // The measured group: a sale of 8 lines x 5, then 19 revisions.
  std::vector<CheckoutItemInput> items;
  for (int i = 0; i < 8; ++i) items.push_back(goods(i));
  auto totals = compute_request_totals(items, {"21.00"}, {});
  if (!totals) return std::fprintf(stderr, "%s\n", totals.error().c_str()), 1;
  SaleDocumentRequest sale{.items = items, .payments = {PaymentInput{PaymentMethod::Cash, "400.00", {}}}};
  auto written = must(write_sale_document(*db.crud, 1, sale, *totals, orders::testing::no_open_shift_hooks()), "sale");
  const std::int64_t group_id = written.order_id;
  RevisionCaller caller{kTerminal, 1};
  for (int i = 0; i < 19; ++i) {
    Group g = current_of(db, group_id);
    if (i % 4 == 3) {
      must(adjust_order(*db.crud, caller, one_less(db, g), kNoGate), "adjustment");
    } else {
      must(refund_order(*db.crud, caller, one_back(db, g, static_cast<std::size_t>(i)), kNoGate), "refund");
    }
  }
  db.exec("ANALYZE");
  // Committed, so that rolling a run back does not discard the prepared schema.
  db.exec("COMMIT");
  db.exec("BEGIN IMMEDIATE");
  std::printf("seeded %lld sales and a group of %s documents in %.1f s\n", static_cast<long long>(n),
              db.one(fmt::format("SELECT COUNT(*) FROM orders WHERE order_group_id = {}", group_id)).c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  auto measure = [&](const char* name, const std::function<void()>& op) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      db.exec("SAVEPOINT bench");
      auto t0 = std::chrono::steady_clock::now();
      op();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      db.exec("ROLLBACK TO bench");
      db.exec("RELEASE bench");
    }
    report(name, std::move(ms));
  };
  Group g = current_of(db, group_id);
  auto refund_body = one_back(db, g, 3);  // a line the revisions left whole
  auto adjustment_body = one_less(db, g);
  measure("group facts", [&] { must(load_order_group(*db.crud, kTerminal, "Centro", group_id), "group"); });
  measure("revision source", [&] { must(load_revision_source(*db.crud, "Centro", g.current), "source"); });
  measure("refund preview", [&] {
    must(preview_refund(*db.crud, kTerminal, OrderRefundPreviewBody{refund_body.order_id, refund_body.items, {}}),
         "preview");
  });
  measure("invoice number", [&] {
    must(issue_invoice_number(*db.crud, "Centro", InvoiceType::Refund, g.current, false, system_utc_clock()), "number");
  });
  measure("latest full invoice", [&] { must(find_latest_full_invoice(*db.crud, "Centro", g.current, 1 << 30), "latest"); });
  measure("last sequence", [&] { must(last_invoice_sequence(*db.crud, "Centro", "A-R5"), "last"); });
  // As the actions answer: the operation, then the order detail of its group.
  measure("orders/refund", [&] {
    auto written = must(refund_order(*db.crud, caller, refund_body, kNoGate), "refund");
    must(reload_order_group_after_write(*db.crud, std::move(written), kNoGate), "detail");
  });
  measure("orders/adjustment", [&] {
    auto shown = must(adjust_order(*db.crud, caller, adjustment_body, kNoGate), "adjustment");
    must(reload_order_group_after_write(*db.crud, std::move(shown), kNoGate), "detail");
  });
  return 0;
}
