#pragma once

// Loading order groups: the documents of one group or of the groups of held
// documents, with their payments, as group facts; one group's read facts and
// one document's record in its group.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "orders/model/orders_records.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// The facts of held documents of whole groups, with their payments read once.
Result<OrderFactsContext> build_order_group_facts(crud::CrudContext& ctx, std::vector<rows::orders_Row> documents);

// Every document of one group, ascending by order_id, and its facts.
Result<OrderFactsContext> load_order_group_facts(crud::CrudContext& ctx, std::string_view location_name,
                                                 std::int64_t order_group_id);

// The read facts of one group; DB_RUNTIME_UNAVAILABLE "order group does not exist".
Result<OrderReadFacts> load_order_group(crud::CrudContext& ctx, const TerminalContext& terminal,
                                        std::string_view location_name, std::int64_t order_group_id);

// One document as recorded in its group (money of its payment source, the
// root's number, the cashier's trimmed name); nothing when it does not exist.
Result<std::optional<OrderDocumentWithItems>> load_order_document_view(crud::CrudContext& ctx,
                                                                       std::string_view location_name,
                                                                       std::int64_t order_id);
// The same of a document row already read in this transaction.
Result<OrderDocumentWithItems> document_view_of_row(crud::CrudContext& ctx, rows::orders_Row document);

}  // namespace velmora::orders
