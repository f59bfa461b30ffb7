#pragma once

// The orders list: order groups or documents of the derived order lists,
// filtered, searched, sorted and paged, with the totals of the selection and
// each row enriched from the documents, clients, workers and fiscal records.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/model/orders_query.hpp"
#include "orders/model/orders_records.hpp"
#include "orders/reads/order_facts.hpp"
#include "tables/crud_context.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::orders {

// Documents issued or cancelled within the period (true without bounds).
crud::FilterNode document_day_filter(const ListPeriod& period);

// AND over `orders`: order id, cashier, client (when asked), invoice type.
crud::FilterNode order_row_filter(const OrdersListFilter& filter, bool with_client);

struct OrderListFilters {
  crud::FilterNode groups;     // over query_order_groups
  crud::FilterNode documents;  // over query_order_documents
};
OrderListFilters build_order_list_filters(const OrdersListFilter& filter, const crud::FilterNode& day_filter);

// One listed document as a list item, without what the list adds.
Result<OrderListItemPayload> project_document_list_item(rows::orders_Row row, const DocumentMoneyAmounts& money);

// The in-store mark of each row comes from the hooks' tickets.
Result<OrdersListPayload> query_order_list(crud::CrudContext& ctx, const OrderHooks& hooks, const OrdersListFilter& filter);

// orders/list: the query checked against the calling terminal's store, then listed.
Result<OrdersListPayload> list_orders(OrdersContext& ctx, const TerminalContext& terminal, const OrdersQuery& query);

}  // namespace velmora::orders
