/*
 * Turns the period summary into a thermal document or a workbook, both with rows from
 * summary_rows. Print and preview share build_daily_sales_document, so they show the same content,
 * and part only afterwards: one looks up a printer and delivers a job, the other renders the
 * document. The workbook needs no terminal settings and fixes its granularity to days, while the
 * document follows the body's.
 */
#include "reports/report_outputs.hpp"

#include "base/money.hpp"
#include "base/xlsx_writer.hpp"
#include "print/thermal_preview.hpp"
#include "reports/report_read.hpp"

namespace velmora::reports {
namespace {

using print::ThermalTextAlign;
using print::ThermalTextSize;

}  // namespace

std::vector<std::vector<std::string>> summary_rows(const std::vector<ReportTimeSeriesPayload>& series) {
  std::vector<std::vector<std::string>> out;
  for (const auto& b : series) {
    // A bucket is dropped only when all three amounts are zero: cash 2000 against card -2000 with
    // total 0 stays. Dropped rows hold nothing but zeros, so the column sums do not change.
    if (b.total.value == 0 && b.cash.value == 0 && b.card.value == 0) continue;
    out.push_back({b.label, format_money_wide(b.cash), format_money_wide(b.card), format_money_wide(b.total)});
  }
  return out;
}

Result<DailySalesDocument> build_daily_sales_document(crud::CrudContext& ctx, const TerminalContext& request,
                                                      const ReportPrintBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto summary, build_report_period_summary(ctx, request.location_name,
                                                                     report_query_of(body), body.granularity));
  auto loaded =
      printing::load_terminal_print_settings(ctx, request, body.target_terminal_id, printing::PrintTexts::Optional);
  // A failure to load the settings is reported as bad input, since the target terminal comes from
  // the body; an unreadable stored paper size further down is a runtime state error instead.
  if (!loaded) return invalid_input("target terminal print configuration failed: " + debug_text(loaded.error()));
  auto settings = std::move(*loaded);
  const auto& series = summary.time_series;
  // The period is taken from the whole series, before summary_rows drops empty buckets, so it can
  // begin earlier or end later than the printed rows. An empty series leaves both labels blank.
  const std::string first = series.empty() ? std::string() : series.front().label;
  const std::string last = series.empty() ? std::string() : series.back().label;
  auto paper = print::parse_thermal_paper_size(settings.paper_size);
  if (!paper) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(paper).error());
  DailySalesDocument out;
  auto& doc = out.document;
  doc.paper_size = *paper;
  print::push_thermal_text(doc, settings.shop_name, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_text(doc, settings.header_text, ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  print::push_thermal_separator(doc);
  print::push_thermal_text(doc, "INFORME DE VENTAS DIARIAS", ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_text(doc, "PERIODO: " + first + " - " + last, ThermalTextAlign::Left, 0,
                           ThermalTextSize::Normal);
  print::push_thermal_separator(doc);
  // The total row comes from the summary's own totals and is not added up from the formatted rows.
  print::push_thermal_table_row(doc, print::ThermalTableStyle::Totals, {"FECHA", "EFECTIVO", "TARJETA", "TOTAL"},
                                summary_rows(series),
                                {{"TOTAL", format_money_wide(summary.cash_total), format_money_wide(summary.card_total),
                                  format_money_wide(summary.grand_total)}});
  if (settings.footer_text_stored) {
    print::push_thermal_separator(doc);
    print::push_thermal_text(doc, settings.footer_text, ThermalTextAlign::Center, 0, ThermalTextSize::Normal);
  }
  // The settings are moved out last because the header and footer texts above still read them;
  // run_report_print needs them again for the printer id and the job.
  out.settings = std::move(settings);
  return out;
}

Result<print::PrintExecution> run_report_print(ReportsContext& ctx, const SignedInSession& session,
                                               const ReportPrintBody& body) {
  const auto& request = session.context;
  VELMORA_ASSIGN_OR_RETURN(auto daily, build_daily_sales_document(ctx.crud, request, body));
  // The printer is the receipt printer in the target terminal's settings, which need not be the
  // caller's terminal. It is looked up after the document is built, so a failing summary ends the
  // request first.
  VELMORA_ASSIGN_OR_RETURN(auto printer,
                           printing::load_selected_printer(ctx.crud, request, daily.settings.receipt_printer_id));
  auto job = printing::build_thermal_print_job(std::move(printer), daily.document, daily.settings);
  if (!job) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(job).error());
  // Delivery gets both the caller's terminal and the one that has to execute the job, which may
  // differ.
  return printing::deliver_print_command(ctx.delivery, request.terminal_id, job->execution_terminal_id,
                                         std::move(job->command));
}

// No printer is looked up here, but the target terminal's settings are still loaded, so their
// errors end a preview as they end a print. The paper size goes back with the markup.
Result<printing::ThermalPreviewPayload> run_report_preview(ReportsContext& ctx, const SignedInSession& session,
                                                           const ReportPrintBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto daily, build_daily_sales_document(ctx.crud, session.context, body));
  auto svg = print::render_thermal_lines_svg(daily.document);
  if (!svg) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(svg).error());
  return printing::ThermalPreviewPayload{std::move(svg->html), daily.document.paper_size};
}

Result<FileDownload> build_daily_summary_workbook(crud::CrudContext& ctx, const SignedInSession& session,
                                                  const ReportExportBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto summary, build_report_period_summary(ctx, session.context.location_name, body,
                                                                     ReportGranularity::Day));
  // The heading and total rows are added in any case, so a period without takings still gives a
  // workbook of two rows.
  std::vector<std::vector<std::string>> rows{{"Fecha", "Efectivo", "Tarjeta", "Total"}};
  for (auto& row : summary_rows(summary.time_series)) rows.push_back(std::move(row));
  rows.push_back({"Total", format_money_wide(summary.cash_total), format_money_wide(summary.card_total),
                  format_money_wide(summary.grand_total)});
  auto bytes = build_xlsx_workbook("Resumen diario", rows);
  if (!bytes) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(bytes).error());
  return FileDownload{"daily-summary.xlsx", std::string(kXlsxMediaType), std::move(*bytes)};
}

}  // namespace velmora::reports
