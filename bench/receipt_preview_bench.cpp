// Latency of one receipt preview: the facts of a 20-line cash sale gathered
// from an in-memory shop and drawn as the thermal preview. Prints p50/p99.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "orders/receipts/receipt_requests.hpp"
#include "orders/receipts/receipts_test_support.hpp"

using namespace velmora;

int main() {
  orders::testing::ReceiptsDb db;
  db.add({.order_id = 1, .total = "20000"});
  for (int i = 0; i < 20; ++i) db.line(1, "Camisa " + std::to_string(i), 1000, "7");
  db.tax(1, 16529, 3471);
  db.pay(1, 1, "cash", 25000);
  printing::TerminalPrintSettings settings;
  settings.terminal_id = "term-1";
  settings.shop_name = "Lavandería Sol";
  settings.header_text = "Calle Mayor 2";
  settings.footer_text = "Gracias";
  settings.paper_size = "80mm";
  TerminalContext request{"B1", "laundry", "Centro", "term-1"};
  orders::OrderReceiptPrintBody body{1, "Centro", "term-1", std::nullopt};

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
