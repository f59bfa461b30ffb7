#pragma once

// The daily sales printout (print and on-screen preview) and the daily
// summary workbook, both made of the period summary.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_download.hpp"
#include "print/print_command.hpp"
#include "print/thermal_document.hpp"
#include "printing/print_targets.hpp"
#include "printing/printing_records.hpp"
#include "reports/reports_context.hpp"
#include "reports/reports_records.hpp"
#include "shop/caller.hpp"

namespace velmora::reports {

// Label, cash, card, total of every bucket that took money.
std::vector<std::vector<std::string>> summary_rows(const std::vector<ReportTimeSeriesPayload>& series);

struct DailySalesDocument {
  print::ThermalDocument document;
  printing::TerminalPrintSettings settings;
};

// The summary by the body's granularity on the target terminal's paper.
Result<DailySalesDocument> build_daily_sales_document(crud::CrudContext& ctx, const TerminalContext& request,
                                                      const ReportPrintBody& body);

// reports/print: executed by the caller or queued for the printer's terminal.
Result<print::PrintExecution> run_report_print(ReportsContext& ctx, const SignedInSession& session,
                                               const ReportPrintBody& body);

// reports/preview: the printout as SVG; nothing is printed.
Result<printing::ThermalPreviewPayload> run_report_preview(ReportsContext& ctx, const SignedInSession& session,
                                                           const ReportPrintBody& body);

// POST /api/report/export: "daily-summary.xlsx", one row per day that took
// money and the total row.
Result<FileDownload> build_daily_summary_workbook(crud::CrudContext& ctx, const SignedInSession& session,
                                                  const ReportExportBody& body);

}  // namespace velmora::reports
