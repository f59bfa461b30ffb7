#pragma once

// Orders-feature entry points over the engine: the condition that keeps
// documents by their group's list row, and the guarded updates of `orders`
// and the two order list tables.

#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/orders.hpp"
#include "tables/rows/query_order_documents.hpp"
#include "tables/rows/query_order_groups.hpp"

namespace velmora::orders {

// (query_order_documents column, query_order_groups column): the scope and the group id.
const std::vector<std::pair<std::size_t, std::size_t>>& document_group_pairs();

// A term over `query_order_documents` that keeps a document when its
// group's `query_order_groups` row satisfies `inner` (copied).
crud::FilterNode related_order_group_filter(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                            const crud::FilterNode& inner,
                                            crud::RelatedMode mode = crud::RelatedMode::Exists);

// The engine's guarded update: only rows the patch really changes, scope
// checked references, derived keys marked stale. Answers the rows changed.
Result<std::uint64_t> update_query_order_groups_where(crud::CrudContext& ctx, const crud::FilterNode& filter,
                                                      rows::query_order_groups_Patch patch);
Result<std::uint64_t> update_query_order_documents_where(crud::CrudContext& ctx, const crud::FilterNode& filter,
                                                         rows::query_order_documents_Patch patch);
Result<std::uint64_t> update_orders_where(crud::CrudContext& ctx, const crud::FilterNode& filter,
                                          rows::orders_Patch patch);

}  // namespace velmora::orders
