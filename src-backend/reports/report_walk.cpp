#include "reports/report_walk.hpp"

#include <set>
#include <utility>
#include <vector>

#include "orders/reads/order_groups.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/orders.hpp"
#include "tables/rows/query_order_documents.hpp"

namespace velmora::reports {
namespace {

namespace f = crud::filter;
namespace ocol = rows::orders_col;
namespace dcol = rows::query_order_documents_col;
using boost::json::value;
using GroupPair = std::pair<std::string, std::int64_t>;

crud::FilterNode time_range(const orders::ListPeriod& bounds, std::size_t column) {
  std::vector<crud::FilterNode> terms;
  if (bounds.start) terms.push_back(f::compare(column, crud::CompareOp::Ge, value(*bounds.start)));
  if (bounds.end) terms.push_back(f::compare(column, crud::CompareOp::Le, value(*bounds.end)));
  return f::all(std::move(terms));
}

bool has_document_of(const std::vector<rows::orders_Row>& group, const std::string& terminal_id) {
  for (const auto& doc : group)
    if (doc.terminal_id == terminal_id) return true;
  return false;
}

// Every order of the groups, read by one IN; with a terminal, only the
// groups with a document issued there.
Result<void> fold_groups(crud::CrudContext& ctx, const ReportScope& scope, const std::vector<GroupPair>& keys,
                         const ReportGroupFold& fold) {
  if (keys.empty()) return {};
  std::vector<std::vector<value>> tuples;
  for (const auto& [location, id] : keys) tuples.push_back({value(location), value(id)});
  crud::RowQuery query;
  query.filter = f::in({ocol::location_name, ocol::order_group_id}, std::move(tuples));
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_orders_rows(ctx, query));
  if (scope.filter.terminal_id) {
    std::map<GroupPair, std::vector<rows::orders_Row>> by_group;
    for (auto& row : rows) by_group[{row.location_name, row.order_group_id}].push_back(std::move(row));
    rows.clear();
    for (auto& [key, group] : by_group) {
      if (!has_document_of(group, *scope.filter.terminal_id)) continue;
      for (auto& row : group) rows.push_back(std::move(row));
    }
    if (rows.empty()) return {};
  }
  VELMORA_ASSIGN_OR_RETURN(auto facts, orders::build_order_group_facts(ctx, std::move(rows)));
  return fold(facts);
}

// One streaming read of the period's documents gathers the group keys.
Result<void> walk_range(crud::CrudContext& ctx, const ReportScope& scope, const ReportGroupFold& fold) {
  std::vector<crud::FilterNode> terms{f::any({time_range(scope.bounds, dcol::created_at),
                                              f::all({f::is_null(dcol::cancelled_at, false),
                                                      time_range(scope.bounds, dcol::cancelled_at)})})};
  if (scope.filter.location_name) terms.push_back(f::eq(dcol::location_name, value(*scope.filter.location_name)));
  crud::RowQuery query;
  query.filter = f::all(std::move(terms));
  std::set<GroupPair> keys;
  VELMORA_TRY(crud::query_rows(ctx, crud::record_table<rows::query_order_documents_Row>(), query,
                               [&](const crud::SqlRow& raw) -> Result<void> {
                                 VELMORA_ASSIGN_OR_RETURN(auto row, rows::decode_query_order_documents_row(raw));
                                 keys.emplace(std::move(row.location_name), row.order_group_id);
                                 return {};
                               }));
  std::vector<GroupPair> chunk;
  for (auto it = keys.begin(); it != keys.end();) {
    chunk.push_back(std::move(keys.extract(it++).value()));
    if (chunk.size() == kReportPage || it == keys.end()) {
      VELMORA_TRY(fold_groups(ctx, scope, chunk, fold));
      chunk.clear();
    }
  }
  return {};
}

// The page's ids up to the last complete group: a full page whose last
// group may go on is cut before it, unless the page is that one group.
std::optional<std::int64_t> cut_full_page(std::vector<std::int64_t>& ids) {
  if (ids.size() < kReportPage) return std::nullopt;
  const std::int64_t last = ids.back();
  if (ids.front() == last) return last;
  while (!ids.empty() && ids.back() == last) ids.pop_back();
  return ids.back();
}

Result<void> walk_location(crud::CrudContext& ctx, const ReportScope& scope, const std::string& location,
                           const ReportGroupFold& fold) {
  std::optional<std::int64_t> after;
  for (;;) {
    if (scope.filter.terminal_id) {
      std::vector<crud::FilterNode> terms{f::eq(dcol::terminal_id, value(*scope.filter.terminal_id)),
                                          f::eq(dcol::location_name, value(location))};
      if (after) terms.push_back(f::compare(dcol::order_group_id, crud::CompareOp::Gt, value(*after)));
      crud::RowQuery query;
      query.filter = f::all(std::move(terms));
      query.sort = {crud::SortKey{dcol::order_group_id}};
      query.limit = kReportPage;
      VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_query_order_documents_rows(ctx, query));
      if (page.empty()) return {};
      std::vector<std::int64_t> ids;
      for (const auto& row : page) ids.push_back(row.order_group_id);
      const bool full = ids.size() == kReportPage;
      auto next = cut_full_page(ids);
      std::vector<GroupPair> keys;
      for (auto id : ids)
        if (keys.empty() || keys.back().second != id) keys.emplace_back(location, id);
      VELMORA_TRY(fold_groups(ctx, scope, keys, fold));
      if (!full) return {};
      after = next;
    } else {
      std::vector<crud::FilterNode> terms{f::eq(ocol::location_name, value(location))};
      if (after) terms.push_back(f::compare(ocol::order_group_id, crud::CompareOp::Gt, value(*after)));
      crud::RowQuery query;
      query.filter = f::all(std::move(terms));
      query.sort = {crud::SortKey{ocol::order_group_id}};
      query.limit = kReportPage;
      VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_orders_rows(ctx, query));
      if (page.empty()) return {};
      const bool full = page.size() == kReportPage;
      std::vector<std::int64_t> ids;
      for (const auto& row : page) ids.push_back(row.order_group_id);
      auto next = cut_full_page(ids);
      page.resize(ids.size());
      // A cut page holds whole groups; only a full page of one group goes on.
      if (full && page.front().order_group_id == page.back().order_group_id) {
        VELMORA_ASSIGN_OR_RETURN(page, orders::complete_order_groups(ctx, std::move(page)));
      }
      VELMORA_ASSIGN_OR_RETURN(auto facts, orders::build_order_group_facts(ctx, std::move(page)));
      VELMORA_TRY(fold(facts));
      if (!full) return {};
      after = next;
    }
  }
}

}  // namespace

Result<std::optional<std::string>> next_report_location(crud::CrudContext& ctx,
                                                        const std::optional<std::string>& after) {
  crud::RowQuery query;
  if (after) query.filter = f::compare(ocol::location_name, crud::CompareOp::Gt, value(*after));
  query.sort = {crud::SortKey{ocol::location_name}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_orders_rows(ctx, query));
  if (rows.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(rows.front().location_name)};
}

Result<void> walk_report_order_groups(crud::CrudContext& ctx, const ReportScope& scope, const ReportGroupFold& fold) {
  if (scope.bounds.start || scope.bounds.end) return walk_range(ctx, scope, fold);
  if (scope.filter.location_name) return walk_location(ctx, scope, *scope.filter.location_name, fold);
  std::optional<std::string> location;
  for (;;) {
    VELMORA_ASSIGN_OR_RETURN(location, next_report_location(ctx, location));
    if (!location) return {};
    VELMORA_TRY(walk_location(ctx, scope, *location, fold));
  }
}

}  // namespace velmora::reports
