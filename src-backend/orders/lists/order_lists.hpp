#pragma once

// The derived order lists: one query_order_groups row per order group and one
// query_order_documents row per document, recomputed from the group facts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orders/model/orders_query.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/query_order_documents.hpp"

namespace velmora::orders {

// A stored moment as the lists keep it (list_moment_of); nothing when the
// text is no stored moment.
std::optional<std::string> list_moment_text(std::string_view stored);

// The changed columns of a document row as compact JSON, in column order;
// equal patches give equal texts.
std::string encode_document_patch(const rows::query_order_documents_Patch& patch);

// Rewrites the list rows of the given groups (keys: tax_id, store_type,
// location_name, order_group_id); unchanged rows are not written.
Result<void> rebuild_order_groups(crud::CrudContext& ctx, const std::vector<crud::SqlRow>& keys);

// Every group of one store, 64 documents a step.
Result<void> rebuild_store_order_groups(crud::CrudContext& ctx, std::string_view location_name);

}  // namespace velmora::orders
