/*
 * Answers workers/list by turning the input into a filter, a sort key and a page, and attaching
 * the signed-in worker's rights to each row. Paging and keyword are checked before the first
 * query, so bad input costs no database work. The summary counts ignore the filter, while the
 * pagination total and the rows share it. No shop condition is added here; the crud context keeps
 * other shops' rows out.
 */
#include "workers/worker_list.hpp"

#include "base/text.hpp"
#include "workers/worker_accounts.hpp"
#include "workers/workers_tables.hpp"

namespace velmora::workers {
namespace {

namespace f = crud::filter;

// There is no default label, so a compiler can warn about an unhandled value; the final return
// covers a value outside the enum.
std::size_t sort_column(WorkerSortBy by) {
  switch (by) {
    case WorkerSortBy::WorkerId: return workers_col::worker_id;
    case WorkerSortBy::Account: return workers_col::account;
    case WorkerSortBy::FullName: return workers_col::full_name;
    case WorkerSortBy::Role: return workers_col::role;
    case WorkerSortBy::IsActive: return workers_col::is_active;
    case WorkerSortBy::CreatedAt: return workers_col::created_at;
    case WorkerSortBy::UpdatedAt: return workers_col::updated_at;
  }
  return workers_col::worker_id;
}

// Terms are joined with AND, so active_only together with status Inactive matches nothing. With no
// terms, the filter matches every row.
Result<crud::FilterNode> list_filter(const WorkersListInput& in) {
  std::vector<crud::FilterNode> terms;
  if (in.active_only.value_or(false)) terms.push_back(f::eq(workers_col::is_active, true));
  if (in.role) terms.push_back(f::eq(workers_col::role, boost::json::value(worker_role_name(*in.role))));
  if (in.status) terms.push_back(f::eq(workers_col::is_active, *in.status == WorkerStatus::Active));
  // The length is measured after trimming, and a blank keyword adds no term. % and _ in the
  // keyword are not escaped and act as LIKE wildcards: "_" becomes "%_%" and matches any non-empty
  // name.
  if (auto keyword = optional_trimmed_text(in.keyword)) {
    VELMORA_TRY(check_text_length(*keyword, "keyword", kKeywordMaxLength));
    std::string pattern = "%" + *keyword + "%";
    terms.push_back(f::any({f::like(workers_col::account, pattern), f::like(workers_col::full_name, pattern)}));
  }
  return f::all(std::move(terms));
}

}  // namespace

std::vector<WorkersListItem> collect_workers_list_items(std::vector<workers_Row> rows, const SignedInSession& signed_in) {
  std::vector<WorkersListItem> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    WorkersListItem item;
    // Must come before the move below, which may empty the role text that the rights depend on.
    item.access = worker_access(signed_in, row);
    static_cast<workers_Row&>(item) = std::move(row);
    out.push_back(std::move(item));
  }
  return out;
}

Result<WorkersListOutput> list_workers(WorkersContext& ctx, const SignedInSession& signed_in, WorkersListInput input) {
  VELMORA_ASSIGN_OR_RETURN(auto paging, validate_pagination(input.page, input.page_size, 20, 500));
  // Page 2 of size 3 starts at offset 3; a page number whose offset would be too large is refused.
  VELMORA_ASSIGN_OR_RETURN(auto offset, page_offset(paging.page, paging.page_size));
  VELMORA_ASSIGN_OR_RETURN(auto filter, list_filter(input));

  WorkersListSummary summary;
  VELMORA_ASSIGN_OR_RETURN(summary.admin_count, count_workers_rows(ctx.crud, f::eq(workers_col::role, "ADMIN")));
  VELMORA_ASSIGN_OR_RETURN(summary.manager_count, count_workers_rows(ctx.crud, f::eq(workers_col::role, "MANAGER")));
  VELMORA_ASSIGN_OR_RETURN(summary.worker_count, count_workers_rows(ctx.crud, f::eq(workers_col::role, "WORKER")));
  VELMORA_ASSIGN_OR_RETURN(summary.active_count, count_workers_rows(ctx.crud, f::eq(workers_col::is_active, true)));
  VELMORA_ASSIGN_OR_RETURN(summary.total_count, count_workers_rows(ctx.crud, f::all()));
  VELMORA_ASSIGN_OR_RETURN(auto total, count_workers_rows(ctx.crud, filter));

  crud::SortKey key;
  key.column = sort_column(input.sort_by.value_or(WorkerSortBy::WorkerId));
  key.direction = input.sort_order.value_or(SortOrder::Asc) == SortOrder::Desc ? crud::Direction::Desc
                                                                                 : crud::Direction::Asc;
  // The cast loses nothing, as page_size is at most 500 by now.
  RowPage page{static_cast<std::uint32_t>(paging.page_size), offset};
  VELMORA_ASSIGN_OR_RETURN(auto rows, query_workers_rows(ctx.crud, filter, {key}, page));

  WorkersListOutput out;
  out.items = collect_workers_list_items(std::move(rows), signed_in);
  out.pagination = make_pagination_payload(paging.page, paging.page_size, total);
  out.summary = summary;
  out.creatable_roles = managed_roles(signed_in.role);
  return out;
}

}  // namespace velmora::workers
