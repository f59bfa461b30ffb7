// Latency of one receipt preview: the facts of a 20-line cash sale gathered
// from an in-memory shop of 1,000,000 other sales (VELMORA_BENCH_ORDERS; the
// seeded shop is kept under /tmp for the next run) and drawn as the thermal
// preview. Prints p50/p99.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.hpp"
#include "order_list_seed.hpp"
#include "orders/receipts/receipt_requests.hpp"
#include "orders/receipts/receipts_test_support.hpp"

using namespace velmora;

int main() {
  orders::testing::ReceiptsDb db;
  const std::int64_t others = bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000);
  // The measured sale comes after the others and their refunds.
  const std::int64_t id = 2 * others + 1;
  bench::seed_kept_shop(db.conn, "receipt_preview-" + std::to_string(others), [&] {
    bench::OrderListSeed seed;
    seed.tax_id = "B1";
    seed.orders = others;
    bench::seed_order_list_sales(db.conn, seed);
    db.add({.order_id = id, .group = id, .total = "20000", .number = "A-F2-9999999"});
    for (int i = 0; i < 20; ++i) db.line(id, "Camisa " + std::to_string(i), 1000, "7");
    db.tax(id, 16529, 3471);
    db.pay(id, 1, "cash", 25000);
    db.exec("ANALYZE");
  });
  printing::TerminalPrintSettings settings;
  settings.terminal_id = "term-1";
  settings.shop_name = "Lavandería Sol";
  settings.header_text = "Calle Mayor 2";
  settings.footer_text = "Gracias";
  settings.paper_size = "80mm";
  TerminalContext request{"B1", "laundry", "Centro", "term-1"};
  orders::OrderReceiptPrintBody body{id, "Centro", "term-1", std::nullopt};

  constexpr int kRuns = 300;
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto preview = orders::preview_order_receipt(*db.crud, request, body, settings, "80mm");
    auto end = std::chrono::steady_clock::now();
    if (!preview) {
      std::fprintf(stderr, "preview failed: %s\n", app_error_display(preview.error()).c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("receipt_preview: %d runs, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", kRuns, ms[kRuns / 2],
              ms[kRuns * 99 / 100], ms.back());
  return 0;
}
