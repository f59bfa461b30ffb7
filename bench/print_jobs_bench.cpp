// An 80 mm receipt of 40 item lines made into a print job, in text and in
// image mode (the raster path paints and encodes the whole page).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "printing/print_targets.hpp"

namespace {

using namespace velmora;

// Builds one fixed receipt and times turning it into a print job. receipt() makes the document
// once per benchmark call, outside the timed loop, so the loop measures build_thermal_print_job
// alone. The benchmark argument picks the mode: 0 is text, 1 is image. A job that fails stops that
// run with the error's text.
print::ThermalDocument receipt() {
  print::ThermalDocument doc;
  doc.paper_size = print::ThermalPaperSize::Mm80;
  print::push_thermal_text(doc, "Lavanderia Sol", print::ThermalTextAlign::Center, 1, print::ThermalTextSize::Large);
  print::push_thermal_title(doc, "Ticket", "T-F2-0000123");
  std::vector<print::ThermalRow> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({fmt::format("Camisa planchado {}", i), "1", "3,50", "3,50"});
  print::push_thermal_table_row(doc, print::ThermalTableStyle::Plain, {"Articulo", "Ud", "Precio", "Total"},
                                std::move(rows), {});
  print::push_thermal_separator(doc);
  print::push_thermal_key_value(doc, "TOTAL", "140,00", 10, 1, 1, print::ThermalTextSize::Medium);
  print::push_thermal_barcode(doc, "T-F2-0000123");
  return doc;
}

void BM_ReceiptJob(benchmark::State& state) {
  const auto doc = receipt();
  printing::TerminalPrintSettings settings;
  settings.receipt_print_mode = state.range(0) ? print::ReceiptPrintMode::Image : print::ReceiptPrintMode::Text;
  const printing::PrinterRecord printer{"p", "Caja", "T1", {"80mm", true},
                                        print::PrinterConnection{print::TcpPrinterConnection{"10.0.0.9", 9100}}};
  for (auto _ : state) {
    auto job = printing::build_thermal_print_job(printer, doc, settings);
    if (!job) {
      state.SkipWithError(job.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_ReceiptJob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics(
    "p99", [](const std::vector<double>& v) {
      // Sorts a copy, since the library hands over its values as const. The index is size * 99 /
      // 100 in whole numbers: 20 repetitions give 19, the last place, so p99 here is the slowest
      // repetition.
      std::vector<double> sorted(v);
      std::sort(sorted.begin(), sorted.end());
      return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    });

}  // namespace

BENCHMARK_MAIN();
