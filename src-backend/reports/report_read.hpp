#pragma once

// reports/read: the whole report of a query in one read transaction; and
// the period summary the daily sales print and the daily summary workbook
// are made of.

#include <string_view>

#include "base/error.hpp"
#include "reports/report_assembly.hpp"
#include "reports/report_period.hpp"
#include "reports/reports_context.hpp"
#include "reports/reports_records.hpp"
#include "shop/caller.hpp"

namespace velmora::reports {

// The walk folded, then the names read and the lists ranked.
Result<FinishedReportFacts> load_report_facts(crud::CrudContext& ctx, const ReportScope& scope);

// Money received per store-local business day: payments on the day they
// were paid, change and adjustments' sources on the day of the document.
Result<CollectionsByDay> load_report_collections(crud::CrudContext& ctx, const ReportScope& scope);

Result<ReportPayload> read_report(ReportsContext& ctx, const SignedInSession& session, const ReportQuery& query);

// The summary with its trend bucketed by `series` (the axis still of the
// query's granularity).
Result<ReportSummaryPayload> build_report_period_summary(crud::CrudContext& ctx, std::string_view caller_location,
                                                         const ReportQuery& query, ReportGranularity series);

}  // namespace velmora::reports
