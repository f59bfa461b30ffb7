/*
 * Finds the order groups of a report and hands them to the fold as whole groups, a limited number
 * at a time. With a bound on the period, the group keys are gathered first and the documents then
 * read by key. Without one, each location is paged by group id, and a page is cut or completed so
 * that it ends on a group boundary. Both ways build the group facts just before the fold and stop
 * at the first error.
 */
#include "reports/report_walk.hpp"

#include <set>
#include <utility>
#include <vector>

#include "orders/reads/document_reads.hpp"
#include "orders/reads/listed_documents.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/orders_reads.hpp"

namespace velmora::reports {
namespace {

using GroupPair = orders::StoreGroupKey;

// One document from the terminal is enough: the group then counts with its other documents too,
// wherever they were issued.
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
  VELMORA_ASSIGN_OR_RETURN(auto rows, orders::query_group_documents(ctx, keys));
  if (scope.filter.terminal_id) {
    // The rows are sorted back into groups first, because a group can only be kept or dropped once
    // all its documents are together.
    std::map<GroupPair, std::vector<rows::orders_Row>> by_group;
    for (auto& row : rows) by_group[{row.location_name, row.order_group_id}].push_back(std::move(row));
    rows.clear();
    for (auto& [key, group] : by_group) {
      if (!has_document_of(group, *scope.filter.terminal_id)) continue;
      for (auto& row : group) rows.push_back(std::move(row));
    }
    // If the terminal filter leaves nothing of a chunk, the fold is not called for it.
    if (rows.empty()) return {};
  }
  VELMORA_ASSIGN_OR_RETURN(auto facts, orders::build_order_group_facts(ctx, std::move(rows)));
  return fold(facts);
}

// One streaming read of the period's documents gathers the group keys.
Result<void> walk_range(crud::CrudContext& ctx, const ReportScope& scope, const ReportGroupFold& fold) {
  VELMORA_ASSIGN_OR_RETURN(auto keys, orders::listed_groups_in_period(ctx, scope.bounds, scope.filter.location_name));
  std::vector<GroupPair> chunk;
  for (auto it = keys.begin(); it != keys.end();) {
    // it++ steps on before the node is taken out, so the iterator stays valid, and the key can be
    // moved since it no longer belongs to the set.
    chunk.push_back(std::move(keys.extract(it++).value()));
    // The test for the end comes after the step, so the last short chunk is sent too: 600 keys go
    // out as 256, 256 and 88.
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
  // A short page is the last one; nothing can follow, so it needs no cut and no cursor.
  if (ids.size() < kReportPage) return std::nullopt;
  const std::int64_t last = ids.back();
  // The ids must be in ascending order, so equal ends mean a page of one group. It is kept, since
  // cutting it would leave nothing and the walk could not advance.
  if (ids.front() == last) return last;
  while (!ids.empty() && ids.back() == last) ids.pop_back();
  // The last id kept becomes the cursor. A full page ending in 7, 7, 8, 8 loses both 8s and
  // returns 7, so the next page starts with the whole of group 8. The front differs from the
  // removed id, so the list is not empty here.
  return ids.back();
}

Result<void> walk_location(crud::CrudContext& ctx, const ReportScope& scope, const std::string& location,
                           const ReportGroupFold& fold) {
  std::optional<std::int64_t> after;
  for (;;) {
    if (scope.filter.terminal_id) {
      VELMORA_ASSIGN_OR_RETURN(auto ids, orders::listed_terminal_group_ids(ctx, location, *scope.filter.terminal_id,
                                                                           after, kReportPage));
      if (ids.empty()) return {};
      // Must be noted before the cut, which shortens the list and would make a full page look like
      // the last.
      const bool full = ids.size() == kReportPage;
      auto next = cut_full_page(ids);
      std::vector<GroupPair> keys;
      // Repeated ids stand next to each other, so comparing with the previous key is enough to
      // name a group once.
      for (auto id : ids)
        if (keys.empty() || keys.back().second != id) keys.emplace_back(location, id);
      VELMORA_TRY(fold_groups(ctx, scope, keys, fold));
      if (!full) return {};
      after = next;
    } else {
      VELMORA_ASSIGN_OR_RETURN(auto page, orders::query_store_documents_by_group(ctx, location, after, kReportPage));
      if (page.empty()) return {};
      const bool full = page.size() == kReportPage;
      std::vector<std::int64_t> ids;
      for (const auto& row : page) ids.push_back(row.order_group_id);
      auto next = cut_full_page(ids);
      // The cut removes ids from the end only, so the same length drops the matching rows.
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
  return orders::next_document_location(ctx, after);
}

Result<void> walk_report_order_groups(crud::CrudContext& ctx, const ReportScope& scope, const ReportGroupFold& fold) {
  // A single bound is enough to choose this path, which also handles the location filter itself.
  if (scope.bounds.start || scope.bounds.end) return walk_range(ctx, scope, fold);
  if (scope.filter.location_name) return walk_location(ctx, scope, *scope.filter.location_name, fold);
  std::optional<std::string> location;
  for (;;) {
    // The location just walked is the cursor for the next one; it starts empty and the loop ends
    // when none is left.
    VELMORA_ASSIGN_OR_RETURN(location, next_report_location(ctx, location));
    if (!location) return {};
    VELMORA_TRY(walk_location(ctx, scope, *location, fold));
  }
}

}  // namespace velmora::reports
