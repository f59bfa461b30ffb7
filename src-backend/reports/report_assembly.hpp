#pragma once

// The folded report made into its answer: the ranked lists with the current
// names of cashiers, clients and garments (one IN read each), the summary
// with its trend and the cashiers' money, and the collections by bucket.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "reports/report_facts.hpp"
#include "reports/reports_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::reports {

struct NamedTimeRow {
  TimeRowKey key;
  TimeRow row;
  std::optional<std::string> worker_name;
  std::optional<std::string> avatar_key;
};

struct FinishedReportFacts {
  ReportAccumulator totals;  // its maps consumed, sums and counts kept
  std::vector<NamedTimeRow> time_rows;
  std::vector<ReportGarmentStatPayload> top_garments;
  std::vector<ReportHighValueClientPayload> high_value_clients;
  std::vector<ReportWorkerRevenuePayload> worker_revenue;
  std::vector<ReportLocationRevenuePayload> location_revenue;
};

inline constexpr std::size_t kReportRanked = 50;

// Reads the workers, clients and items the facts name, then ranks and cuts.
Result<FinishedReportFacts> finish_report_facts(crud::CrudContext& ctx, ReportAccumulator acc);

struct ReportSummary {
  ReportSummaryPayload summary;
  std::vector<ReportDailyWorkerRevenuePayload> daily_worker_revenue;
  std::vector<ReportWorkerRevenueTotalPayload> worker_revenue_totals;
};

// The sums whole, past 64 bits too.
ReportSummary build_report_summary(const FinishedReportFacts& facts, ReportGranularity granularity,
                                   const std::vector<std::string>& axis);

// Business day "%Y-%m-%d" -> (cash, card).
struct DayCollections {
  WideAmount cash = 0;
  WideAmount card = 0;
};
using CollectionsByDay = std::map<std::string, DayCollections>;

TextResult<ReportCollectionsPayload> build_report_collections(const CollectionsByDay& days,
                                                              ReportGranularity granularity,
                                                              const std::vector<std::string>& axis);

}  // namespace velmora::reports
