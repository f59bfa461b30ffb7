/*
 * Sums the positive amounts due of the requested clients' order groups, filtering in the query and
 * adding up row by row.
 */
#include "orders/reads/client_amounts_due.hpp"

#include "base/money.hpp"
#include "tables/rows/query_order_groups.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::orders {

Result<std::map<std::int64_t, WideAmount>> load_client_amounts_due(crud::CrudContext& ctx,
                                                                    const std::vector<std::int64_t>& client_ids) {
  std::map<std::int64_t, WideAmount> out;
  if (client_ids.empty()) return out;
  const auto& groups = crud::shop_table("query_order_groups");
  std::vector<std::vector<boost::json::value>> ids;
  for (auto id : client_ids) ids.push_back({boost::json::value(id)});
  crud::RowQuery query;
  // Groups with a negative amount due are left out, so they do not offset debt: dues of 500 and
  // -200 give 500, not 300.
  query.filter = crud::filter::all(
      {crud::filter::in({rows::query_order_groups_col::client_id}, std::move(ids)),
       crud::filter::compare(rows::query_order_groups_col::amount_due, crud::CompareOp::Gt, boost::json::value("0.00"))});
  VELMORA_TRY(crud::query_rows(ctx, groups, query, [&](const crud::SqlRow& row) -> Result<void> {
    VELMORA_ASSIGN_OR_RETURN(auto group, rows::decode_query_order_groups_row(row));
    // client_id is optional in the row, so it is checked before use.
    if (group.client_id) out[*group.client_id] += group.amount_due.value;
    return {};
  }));
  return out;
}

}  // namespace velmora::orders
