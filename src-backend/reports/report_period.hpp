#pragma once

// The report's query turned into the orders filter, its whole-second bounds,
// the time zone of every store, store-local times and the bucket keys and
// trend axis of each granularity.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orders/model/orders_query.hpp"
#include "reports/reports_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::reports {

// location_name -> IANA zone name of its "timezone" store setting.
using ReportZones = std::map<std::string, std::string, std::less<>>;

// A store-local wall time, on the system clock's axis.
using LocalSeconds = std::chrono::sys_seconds;

inline constexpr std::int64_t kMaxReportDays = 3660;

// Every member of the query but the granularity; nothing else set.
orders::OrdersQuery report_query_to_orders_query(const ReportQuery& query);

// The orders list's checks, then the span: INVALID_INPUT "a report period
// covers at most 3660 days".
Result<orders::OrdersListFilter> check_report_query(std::string_view caller_location, const ReportQuery& query);

// Every store's "timezone" row of the tenant.
Result<ReportZones> load_report_zones(crud::CrudContext& ctx);

// The instant of a stored timestamp in the zone of the location.
TextResult<LocalSeconds> report_store_local_time(const ReportZones& zones, std::string_view location_name,
                                                 std::string_view stored);
// Its local date "%Y-%m-%d".
TextResult<std::string> report_business_date(const ReportZones& zones, std::string_view location_name,
                                             std::string_view stored);

std::string format_local_date(LocalSeconds at);
// "07:00", "2025-03-09", "7" (ISO weekday) or "2025-03"; key and label alike.
std::string report_bucket_key(LocalSeconds at, ReportGranularity granularity);

std::string report_date_range_error();

// 24 hours, 7 weekdays, or the local days (months) of a bounded period;
// empty for "day" and "month" without both bounds.
TextResult<std::vector<std::string>> build_report_axis(ReportGranularity granularity,
                                                       const orders::OrdersListFilter& filter,
                                                       std::string_view caller_location, const ReportZones& zones);

// What every report step is given: the validated filter, its bounds as
// stored texts, the zones and the trend axis of the query's granularity.
struct ReportScope {
  orders::OrdersListFilter filter;
  orders::ListPeriod bounds;
  ReportZones zones;
  std::vector<std::string> axis;
};

// Checks the query, reads the zones and builds the axis (RUNTIME_STATE_INVALID
// with the axis error as detail).
Result<ReportScope> prepare_report_scope(crud::CrudContext& ctx, std::string_view caller_location,
                                         const ReportQuery& query);

}  // namespace velmora::reports
