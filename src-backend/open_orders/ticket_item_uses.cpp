/*
 * Finds whether any of the given catalog items is still named by a ticket line of the caller's
 * store, and returns the smallest such id.
 */
#include "open_orders/ticket_item_uses.hpp"

#include "open_orders/open_orders_tables.hpp"
#include "tables/row_routines.hpp"

namespace velmora::open_orders {

Result<std::optional<std::int64_t>> first_item_on_ticket(crud::CrudContext& ctx,
                                                         const std::set<std::int64_t>& item_ids) {
  namespace li = rows::open_order_items_col;
  InTuples ids;
  for (auto id : item_ids) ids.push_back({boost::json::value(id)});
  // Ascending order together with the limit of one row makes the database return the smallest
  // match. Lines without a catalog item have a null item_id, which an IN list does not match.
  crud::RowQuery query{{ascending(li::item_id)},
                       f::all({at_store<open_order_items_Row>(ctx.scope.location_name), f::in({li::item_id}, std::move(ids))}),
                       0,
                       1};
  VELMORA_ASSIGN_OR_RETURN(auto used, crud::query_records<open_order_items_Row>(ctx, query));
  if (used.empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(used.front().item_id);
}

}  // namespace velmora::open_orders
