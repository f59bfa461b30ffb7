/*
 * Reads stored orders and builds the facts of the group they belong to. One path starts from a
 * store and a group id: the documents are queried, their payments summed, and the finished group
 * picked out by its key. The other starts from a single row, loads the facts around it and shapes
 * them into one document record. A failing step ends the chain at once and its error goes to the
 * caller.
 */
#include "orders/reads/order_groups.hpp"

#include "base/text.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/rows/workers.hpp"

namespace velmora::orders {

Result<OrderFactsContext> build_order_group_facts(crud::CrudContext& ctx, std::vector<rows::orders_Row> documents) {
  // Payments are summed while the documents are still in place; the next line moves the vector
  // away, so these two steps can't be swapped.
  VELMORA_ASSIGN_OR_RETURN(auto payments, sum_and_count_payments_by_order(ctx, documents));
  return build_order_facts_context(std::move(documents), payments);
}

Result<OrderFactsContext> load_order_group_facts(crud::CrudContext& ctx, std::string_view location_name,
                                                 std::int64_t order_group_id) {
  namespace col = rows::orders_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(location_name)),
                                    crud::filter::eq(col::order_group_id, boost::json::value(order_group_id))});
  // The facts rely on documents ascending by order_id.
  query.sort = {crud::SortKey{col::order_id}};
  VELMORA_ASSIGN_OR_RETURN(auto documents, rows::query_orders_rows(ctx, query));
  return build_order_group_facts(ctx, std::move(documents));
}

Result<OrderReadFacts> load_order_group(crud::CrudContext& ctx, const TerminalContext& terminal,
                                        std::string_view location_name, std::int64_t order_group_id) {
  VELMORA_ASSIGN_OR_RETURN(auto facts, load_order_group_facts(ctx, location_name, order_group_id));
  // Tax id and store type come from the terminal, not from the rows found, so a terminal that
  // doesn't match the rows finds no group. A group id without documents ends in the same error.
  auto group = facts.groups.find(
      GroupKey{terminal.tax_id, terminal.store_type, std::string(location_name), order_group_id});
  if (group == facts.groups.end()) return db_unavailable("order group does not exist");
  return compute_order_read_facts(facts, group->second);
}

Result<std::optional<OrderDocumentWithItems>> load_order_document_view(crud::CrudContext& ctx,
                                                                       std::string_view location_name,
                                                                       std::int64_t order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto document,
                           rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id}));
  if (!document) return std::optional<OrderDocumentWithItems>{};
  VELMORA_ASSIGN_OR_RETURN(auto view, document_view_of_row(ctx, std::move(*document)));
  return std::optional<OrderDocumentWithItems>(std::move(view));
}

Result<OrderDocumentWithItems> document_view_of_row(crud::CrudContext& ctx, rows::orders_Row document) {
  // The held row goes in as a list of one and is read back with front(), so
  // load_order_facts_context must keep it first, with its money at the same position.
  std::vector<rows::orders_Row> held{std::move(document)};
  VELMORA_ASSIGN_OR_RETURN(auto facts, load_order_facts_context(ctx, std::move(held)));
  const auto& row = facts.documents.front();
  const auto& money = facts.money.front();
  auto group = facts.groups.find(group_key_of_record(row));
  if (group == facts.groups.end()) return db_unavailable("order group root is missing");
  // root_document is a position in facts.documents, not an order id.
  const auto& root = facts.documents[group->second.root_document];
  std::optional<std::string> cashier;
  if (row.cashier_worker_id) {
    VELMORA_ASSIGN_OR_RETURN(auto worker, rows::get_workers_row(ctx, rows::workers_Key{*row.cashier_worker_id}));
    if (worker) {
      // A blank name leaves the cashier empty, just as a missing worker row does.
      auto name = trim_white_space(worker->full_name);
      if (!name.empty()) cashier = std::string(name);
    }
  }
  VELMORA_ASSIGN_OR_RETURN(auto record, build_order_document_record(row, root.invoice_number, money.cash, money.card,
                                                                    money.change, std::move(cashier)));
  return record;
}

}  // namespace velmora::orders
