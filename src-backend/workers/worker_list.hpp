#pragma once

// workers/list: a page of the shop's accounts with counts and the signed-in
// worker's rights on each.

#include "shop/session_store.hpp"
#include "workers/workers_context.hpp"
#include "workers/workers_records.hpp"

namespace velmora::workers {

std::vector<WorkersListItem> collect_workers_list_items(std::vector<workers_Row> rows, const SignedInSession& signed_in);

Result<WorkersListOutput> list_workers(WorkersContext& ctx, const SignedInSession& signed_in, WorkersListInput input);

}  // namespace velmora::workers
