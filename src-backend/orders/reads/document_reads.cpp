/*
 * Builds filters over the orders and order_items tables and runs them through the generated row
 * routines. Reads of one store pin the location and add a list of ids, while reads across stores
 * match whole key tuples, so that an id is not paired with another store's location. Two of the
 * functions serve callers that walk the table step by step, by location and by order group.
 * Results come back as vectors, except for the fold, which passes lines on one at a time. Failures
 * of a query are returned to the caller.
 */
#include "orders/reads/document_reads.hpp"

#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"

namespace velmora::orders {
namespace {

namespace f = crud::filter;
namespace ocol = rows::orders_col;
namespace icol = rows::order_items_col;
using boost::json::value;
using InTuples = std::vector<std::vector<value>>;

// The in filter takes tuples of column values, so each id becomes a tuple of its own: {4, 7} turns
// into {{4}, {7}}. It serves integer and text ids alike.
template <class Id>
InTuples one_column_tuples(const std::vector<Id>& ids) {
  InTuples out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back({value(id)});
  return out;
}

// The value holds its own copy of the name, so the filter does not depend on the life of the view.
crud::FilterNode at_location(std::size_t column, std::string_view location_name) {
  return f::eq(column, value(std::string(location_name)));
}

}  // namespace

Result<std::optional<rows::orders_Row>> get_document(crud::CrudContext& ctx, std::string_view location_name,
                                                     std::int64_t order_id) {
  return rows::get_orders_row(ctx, rows::orders_Key{std::string(location_name), order_id});
}

Result<std::vector<rows::orders_Row>> query_store_group_documents(crud::CrudContext& ctx, std::string_view location_name,
                                                                  const std::vector<std::int64_t>& group_ids) {
  crud::RowQuery query;
  query.filter = f::all({at_location(ocol::location_name, location_name),
                         f::in({ocol::order_group_id}, one_column_tuples(group_ids))});
  return rows::query_orders_rows(ctx, query);
}

// Location and group id are matched as a pair. With (Centro, 1) and (Norte, 2) asked for, group 2
// of Centro does not match, which two separate lists would let through.
Result<std::vector<rows::orders_Row>> query_group_documents(crud::CrudContext& ctx,
                                                            const std::vector<StoreGroupKey>& groups) {
  InTuples tuples;
  // The order of the values must follow the column list of the filter below.
  for (const auto& [location, id] : groups) tuples.push_back({value(location), value(id)});
  crud::RowQuery query;
  query.filter = f::in({ocol::location_name, ocol::order_group_id}, std::move(tuples));
  return rows::query_orders_rows(ctx, query);
}

// The limit counts documents, not groups, so a page can end inside a group. With groups 1, 1, 2,
// 2, 2 and a limit of 4, one document of group 2 is left out, and going on after 2 would skip it.
// Within a group the order is not fixed.
Result<std::vector<rows::orders_Row>> query_store_documents_by_group(crud::CrudContext& ctx,
                                                                     std::string_view location_name,
                                                                     std::optional<std::int64_t> after,
                                                                     std::uint32_t limit) {
  std::vector<crud::FilterNode> terms{at_location(ocol::location_name, location_name)};
  if (after) terms.push_back(f::compare(ocol::order_group_id, crud::CompareOp::Gt, value(*after)));
  crud::RowQuery query;
  query.filter = f::all(std::move(terms));
  query.sort = {crud::SortKey{ocol::order_group_id}};
  query.limit = limit;
  return rows::query_orders_rows(ctx, query);
}

// Sorting by location and taking one row gives the smallest name above the bound. The strict
// comparison passes over the remaining documents of the last location, so feeding each answer back
// in visits a location once, until none is returned.
Result<std::optional<std::string>> next_document_location(crud::CrudContext& ctx,
                                                          const std::optional<std::string>& after) {
  crud::RowQuery query;
  if (after) query.filter = f::compare(ocol::location_name, crud::CompareOp::Gt, value(*after));
  query.sort = {crud::SortKey{ocol::location_name}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_orders_rows(ctx, query));
  if (rows.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(rows.front().location_name)};
}

// The sort is by line id alone, so lines of different documents can interleave; group them by
// order_id where that matters.
Result<std::vector<rows::order_items_Row>> query_store_document_lines(crud::CrudContext& ctx,
                                                                      std::string_view location_name,
                                                                      const std::vector<std::int64_t>& order_ids) {
  crud::RowQuery query;
  query.filter = f::all({at_location(icol::location_name, location_name),
                         f::in({icol::order_id}, one_column_tuples(order_ids))});
  query.sort = {crud::SortKey{icol::order_item_id}};
  return rows::query_order_items_rows(ctx, query);
}

// The key includes tax id and store type, so the documents may belong to different stores.
Result<void> fold_document_lines(crud::CrudContext& ctx, const std::vector<OrderKey>& documents,
                                 const std::function<Result<void>(const rows::order_items_Row&)>& fold) {
  InTuples tuples;
  for (const auto& key : documents)
    tuples.push_back({value(key.tax_id), value(key.store_type), value(key.location_name), value(key.id)});
  crud::RowQuery query;
  query.filter = f::in({icol::tax_id, icol::store_type, icol::location_name, icol::order_id}, std::move(tuples));
  query.sort = {crud::SortKey{icol::order_item_id}};
  return crud::query_rows(ctx, crud::record_table<rows::order_items_Row>(), query,
                          [&](const crud::SqlRow& raw) -> Result<void> {
                            // The decoded line lives only for this one call, so the fold must copy
                            // what it wants to keep. An error in decoding or folding is returned
                            // from the callback.
                            VELMORA_ASSIGN_OR_RETURN(auto line, rows::decode_order_items_row(raw));
                            return fold(line);
                          });
}

// A line qualifies by its ticket id and also by the document it belongs to: the related filter
// looks up the orders row with the same location and order id and requires it to have no source.
// The line of a refund is thus left out even if it names the same ticket.
Result<std::vector<rows::order_items_Row>> query_ticket_sale_lines(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const std::vector<std::string>& open_order_ids) {
  crud::RowQuery query;
  query.filter = f::all({at_location(icol::location_name, location_name),
                         f::in({icol::source_open_order_id}, one_column_tuples(open_order_ids)),
                         f::related(crud::record_table<rows::orders_Row>(),
                                    {{icol::location_name, ocol::location_name}, {icol::order_id, ocol::order_id}},
                                    f::is_null(ocol::source_order_id))});
  return rows::query_order_items_rows(ctx, query);
}

}  // namespace velmora::orders
