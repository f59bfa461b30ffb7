// Latency of the A4 invoice PDF at two concurrent requests: the page built
// from a 30-line full invoice, rendered by the HTML-to-PDF child. Prints
// p50/p99 per render (VELMORA_HTML_PDF_RENDERER picks the renderer).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "orders/receipts/invoice_page.hpp"
#include "print/html_pdf.hpp"

using namespace velmora;

int main() {
  orders::OrderDocument doc;
  doc.invoice_number = "A-F1-0000001";
  doc.invoice_type = orders::InvoiceType::Full;
  doc.order_group_number = "A-F1-0000001";
  doc.tax_id = "B12345678";
  doc.tax_type = "iva";
  doc.total_amount = "363.00";
  doc.client_name = "Ana García";
  doc.client_tax_id = "12345678Z";
  doc.client_address = "Calle 1";
  doc.tax_breakdown = {{"21.00", "300.00", "63.00"}};
  // Thirty lines of 12.10 make 363.00, the document's total, which is also the tax row's 300.00
  // base plus 63.00 tax. A new count or price must change those amounts too.
  for (int i = 0; i < 30; ++i) {
    orders::OrderDocumentLine line;
    line.name = "Camisa " + std::to_string(i);
    line.quantity = "1.00";
    line.price = "12.10";
    line.line_total_amount = "12.10";
    doc.items.push_back(line);
  }
  orders::InvoicePageInputs inputs;
  inputs.shop_name = "Lavandería Sol";
  inputs.issuer = orders::InvoiceIssuer{"Sol SL", orders::InvoiceIssuerAddress{"Calle Mayor 2", "28001", "Madrid"}};
  inputs.issued_at_text = "2024-05-01 12:00";
  auto page = orders::build_invoice_page(doc, inputs);
  if (!page) {
    std::fprintf(stderr, "page failed: %s\n", page.error().c_str());
    return 1;
  }

  constexpr int kPerThread = 10;
  std::vector<double> ms;
  std::mutex lock;
  bool failed = false;
  auto run = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto pdf = print::render_html_to_pdf(*page);
      auto end = std::chrono::steady_clock::now();
      // Taken after both clock reads, so waiting for the other thread does not count as render
      // time. It guards ms, failed and the error print.
      std::lock_guard guard(lock);
      if (!pdf) {
        std::fprintf(stderr, "render failed: %s\n", pdf.error().c_str());
        failed = true;
        // Ends this thread only; the other goes on with its renders, and main returns 1 after both
        // joins.
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  };
  std::thread a(run);
  std::thread b(run);
  a.join();
  b.join();
  if (failed || ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  // With 20 times the indexes are 20 / 2 = 10 and 20 * 99 / 100 = 19, so p99 is the same value as
  // max; the two can differ only above 100 samples.
  std::printf("invoice_pdf: %zu renders at 2 at once, p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", ms.size(),
              ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  return 0;
}
