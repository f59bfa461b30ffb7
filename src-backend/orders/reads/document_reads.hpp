#pragma once

// Stored documents and their lines read by key, for the features that count
// or collect them: one document, the documents of order groups, a store's
// documents a page of groups at a time, the lines of documents and the sale
// lines taken from tickets.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "orders/reads/order_facts.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

// (location_name, order_group_id).
using StoreGroupKey = std::pair<std::string, std::int64_t>;

// The document of the key, or none.
Result<std::optional<rows::orders_Row>> get_document(crud::CrudContext& ctx, std::string_view location_name,
                                                     std::int64_t order_id);

// Every document of the store's groups, in no fixed order.
Result<std::vector<rows::orders_Row>> query_store_group_documents(crud::CrudContext& ctx, std::string_view location_name,
                                                                  const std::vector<std::int64_t>& group_ids);

// Every document of the groups, in no fixed order.
Result<std::vector<rows::orders_Row>> query_group_documents(crud::CrudContext& ctx,
                                                            const std::vector<StoreGroupKey>& groups);

// The store's documents by order_group_id, at most `limit`, of the groups
// after `after` (all groups without it).
Result<std::vector<rows::orders_Row>> query_store_documents_by_group(crud::CrudContext& ctx,
                                                                     std::string_view location_name,
                                                                     std::optional<std::int64_t> after,
                                                                     std::uint32_t limit);

// The first location after `after` (the first of all without it) that holds
// a document; none past the last.
Result<std::optional<std::string>> next_document_location(crud::CrudContext& ctx,
                                                          const std::optional<std::string>& after);

// The lines of the store's documents by order_item_id.
Result<std::vector<rows::order_items_Row>> query_store_document_lines(crud::CrudContext& ctx,
                                                                      std::string_view location_name,
                                                                      const std::vector<std::int64_t>& order_ids);

// The lines of the documents, folded one by one by order_item_id.
Result<void> fold_document_lines(crud::CrudContext& ctx, const std::vector<OrderKey>& documents,
                                 const std::function<Result<void>(const rows::order_items_Row&)>& fold);

// The store's lines of sale documents (no source document) taken from one of
// the tickets, in no fixed order.
Result<std::vector<rows::order_items_Row>> query_ticket_sale_lines(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const std::vector<std::string>& open_order_ids);

}  // namespace velmora::orders
