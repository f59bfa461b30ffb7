#pragma once

// Which order groups a report covers, each loaded whole and handed to the
// fold once: with a period, the groups with a document issued or cancelled
// in it (in chunks of at most 256 groups); without one, pages of 256 per
// location by order_group_id.

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "orders/reads/order_facts.hpp"
#include "reports/report_period.hpp"
#include "tables/crud_context.hpp"

namespace velmora::reports {

inline constexpr std::size_t kReportPage = 256;

using ReportGroupFold = std::function<Result<void>(const orders::OrderFactsContext&)>;

Result<void> walk_report_order_groups(crud::CrudContext& ctx, const ReportScope& scope, const ReportGroupFold& fold);

// The first location with orders after `after` (the first of all without),
// in byte order.
Result<std::optional<std::string>> next_report_location(crud::CrudContext& ctx,
                                                        const std::optional<std::string>& after);

}  // namespace velmora::reports
