/*
 * Checks a report query and derives what the later report steps share. prepare_report_scope runs
 * in a fixed order: the filter first, then its bounds and the zones, then the axis, which needs
 * both filter and zones. Stored timestamps become store-local wall times before they are cut into
 * buckets, and report_bucket_key writes the same texts as the axis, so a key can be matched to its
 * axis entry by plain comparison.
 */
#include "reports/report_period.hpp"

#include <fmt/format.h>

#include "base/store_time.hpp"
#include "tables/rows/store_settings.hpp"

namespace velmora::reports {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

TextResult<LocalSeconds> local_of(UtcDateTime at, std::string_view zone, std::string_view stored) {
  auto zoned = to_store_zone(at, zone);
  if (!zoned) return Failure{std::move(zoned).error()};
  // floor rounds towards the past before 1970 too: 1969-12-31 23:59:59.5 stays on that day, where
  // truncation would move it to 1970-01-01.
  auto wall = floor<seconds>(zoned->local_wall());
  const auto date = std::chrono::year_month_day{floor<days>(wall)};
  // Keeps the year within the four digits that format_local_date and the month key print.
  if (!date.ok() || int(date.year()) < 1 || int(date.year()) > 9999)
    return Failure{"report timestamp is invalid: " + std::string(stored)};
  return wall;
}

// The returned view points into zones, so the map must outlive it and keep the entry. A location
// without a timezone row is an error; no default zone is assumed.
TextResult<std::string_view> zone_of(const ReportZones& zones, std::string_view location_name) {
  auto it = zones.find(location_name);
  if (it == zones.end()) return Failure{std::string("store_settings.timezone is required")};
  return std::string_view(it->second);
}

}  // namespace

// Fields are copied one by one, so a new ReportQuery filter has no effect on reports until it is
// copied here as well.
orders::OrdersQuery report_query_to_orders_query(const ReportQuery& query) {
  orders::OrdersQuery out;
  out.view = query.view;
  out.start_date = query.start_date;
  out.end_date = query.end_date;
  out.client_id = query.client_id;
  out.invoice_type = query.invoice_type;
  out.payment_status = query.payment_status;
  out.order_status = query.order_status;
  out.cashier_worker_id = query.cashier_worker_id;
  out.location_scope = query.location_scope;
  out.location_name = query.location_name;
  out.terminal_id = query.terminal_id;
  return out;
}

Result<orders::OrdersListFilter> check_report_query(std::string_view caller_location, const ReportQuery& query) {
  auto filter = orders::build_orders_query_filter(caller_location, report_query_to_orders_query(query));
  if (!filter) return new_app_error(errc::INVALID_INPUT, std::move(filter).error());
  // The span is limited only when both bounds are given. Exactly 3660 days passes; one second more
  // is refused.
  if (filter->start_date && filter->end_date) {
    auto start = parse_timestamp_text(*filter->start_date);
    auto end = parse_timestamp_text(*filter->end_date);
    if (start && end && *end - *start > days(kMaxReportDays))
      return new_app_error(errc::INVALID_INPUT, fmt::format("a report period covers at most {} days", kMaxReportDays));
  }
  return std::move(*filter);
}

Result<ReportZones> load_report_zones(crud::CrudContext& ctx) {
  namespace col = rows::store_settings_col;
  crud::RowQuery query;
  query.filter = crud::filter::eq(col::key, boost::json::value("timezone"));
  ReportZones out;
  VELMORA_TRY(crud::query_rows(ctx, crud::record_table<rows::store_settings_Row>(), query,
                               [&](const crud::SqlRow& raw) -> Result<void> {
                                 VELMORA_ASSIGN_OR_RETURN(auto row, rows::decode_store_settings_row(raw));
                                 // One zone is kept per location, a later row replacing an earlier
                                 // one. The zone name is stored as read and first put to use in
                                 // to_store_zone.
                                 out.insert_or_assign(std::move(row.location_name), std::move(row.value));
                                 return {};
                               }));
  return out;
}

TextResult<LocalSeconds> report_store_local_time(const ReportZones& zones, std::string_view location_name,
                                                 std::string_view stored) {
  VELMORA_ASSIGN_OR_RETURN(auto zone, zone_of(zones, location_name));
  auto at = parse_timestamp_text(stored);
  if (!at) return Failure{"report timestamp is invalid: " + std::string(stored)};
  return local_of(*at, zone, stored);
}

// The business day follows the store's clock, not UTC: 2025-03-09T23:30:00Z in a zone one hour
// ahead belongs to 2025-03-10.
TextResult<std::string> report_business_date(const ReportZones& zones, std::string_view location_name,
                                             std::string_view stored) {
  VELMORA_ASSIGN_OR_RETURN(auto local, report_store_local_time(zones, location_name, stored));
  return format_local_date(local);
}

// Padding to a fixed width makes text order equal date order for years 1 to 9999, which maps keyed
// by this text, such as CollectionsByDay, rely on for their day order.
std::string format_local_date(LocalSeconds at) {
  const std::chrono::year_month_day d{floor<days>(at)};
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

// Hour and weekday keys carry no date, so 07:45 on two different days falls into the same "07:00"
// bucket; day and month keys keep the year. ISO weekdays run from Monday as 1 to Sunday as 7, so
// 2025-03-09 gives "7".
std::string report_bucket_key(LocalSeconds at, ReportGranularity granularity) {
  const auto day = floor<days>(at);
  const std::chrono::year_month_day d{day};
  switch (granularity) {
    case ReportGranularity::Hour:
      return fmt::format("{:02}:00", std::chrono::duration_cast<std::chrono::hours>(at - day).count());
    case ReportGranularity::Day:
      return format_local_date(at);
    case ReportGranularity::Weekday:
      return std::to_string(std::chrono::weekday{day}.iso_encoding());
    case ReportGranularity::Month:
      return fmt::format("{:04}-{:02}", int(d.year()), unsigned(d.month()));
  }
  return {};
}

std::string report_date_range_error() { return "report date range is out of range"; }

TextResult<std::vector<std::string>> build_report_axis(ReportGranularity granularity,
                                                       const orders::OrdersListFilter& filter,
                                                       std::string_view caller_location, const ReportZones& zones) {
  std::vector<std::string> out;
  // The hour and weekday axes are fixed and return before bounds or zones are looked at, so they
  // work for an open period and for a store without a zone.
  if (granularity == ReportGranularity::Hour) {
    for (int h = 0; h < 24; ++h) out.push_back(fmt::format("{:02}:00", h));
    return out;
  }
  if (granularity == ReportGranularity::Weekday) {
    for (int d = 1; d <= 7; ++d) out.push_back(std::to_string(d));
    return out;
  }
  if (!filter.start_date || !filter.end_date) return out;
  // One zone sets the days of the whole axis: that of the filtered location, or the caller's when
  // the filter names none.
  const std::string_view location = filter.location_name ? std::string_view(*filter.location_name) : caller_location;
  VELMORA_ASSIGN_OR_RETURN(auto zone, zone_of(zones, location));
  auto start = parse_timestamp_text(*filter.start_date);
  if (!start) return Failure{std::string("start_date must be RFC3339")};
  auto end = parse_timestamp_text(*filter.end_date);
  if (!end) return Failure{std::string("end_date must be RFC3339")};
  auto first = to_store_zone(*start, zone);
  if (!first) return Failure{std::move(first).error()};
  auto last = to_store_zone(*end, zone);
  if (!last) return Failure{std::move(last).error()};
  const auto last_day = floor<days>(last->local_wall());
  const auto first_day = floor<days>(first->local_wall());
  const std::chrono::year_month_day low{first_day}, high{last_day};
  if (int(low.year()) < 1 || int(high.year()) > 9999) return Failure{report_date_range_error()};
  // The local day holding the end instant is included. A start day after the end day runs no step
  // and gives an empty axis.
  for (auto day = first_day; day <= last_day; day += days(1)) {
    std::string key = report_bucket_key(LocalSeconds(day), granularity);
    // Days come in ascending order, so comparing with the last key is enough to drop repeats:
    // 2025-01-30 to 2025-02-02 by month makes four steps but only "2025-01" and "2025-02".
    if (out.empty() || out.back() != key) out.push_back(std::move(key));
  }
  return out;
}

Result<ReportScope> prepare_report_scope(crud::CrudContext& ctx, std::string_view caller_location,
                                         const ReportQuery& query) {
  ReportScope scope;
  VELMORA_ASSIGN_OR_RETURN(scope.filter, check_report_query(caller_location, query));
  scope.bounds = orders::list_period(scope.filter);
  VELMORA_ASSIGN_OR_RETURN(scope.zones, load_report_zones(ctx));
  auto axis = build_report_axis(query.granularity, scope.filter, caller_location, scope.zones);
  // The query has already passed its check, so an axis failure, such as a missing zone, is
  // reported as invalid runtime state and not as bad input.
  if (!axis) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(axis).error());
  scope.axis = std::move(*axis);
  return scope;
}

}  // namespace velmora::reports
