/*
 * Gives the orders feature its own entry points to the table engine. The column pairs feed the
 * related-row filter, whose result can serve as the filter of a document query or update; the
 * three update functions forward to the generated row code and return its result unchanged.
 */
#include "orders/model/orders_table_access.hpp"

#include "tables/row_codec.hpp"

namespace velmora::orders {

const std::vector<std::pair<std::size_t, std::size_t>>& document_group_pairs() {
  namespace doc = rows::query_order_documents_col;
  namespace grp = rows::query_order_groups_col;
  // Built once on first use, so the returned reference stays valid. The document column comes
  // first in each pair. The scope columns stand beside order_group_id so that a group of the same
  // number in another store does not match.
  static const std::vector<std::pair<std::size_t, std::size_t>> pairs{{doc::tax_id, grp::tax_id},
                                                                      {doc::store_type, grp::store_type},
                                                                      {doc::location_name, grp::location_name},
                                                                      {doc::order_group_id, grp::order_group_id}};
  return pairs;
}

crud::FilterNode related_order_group_filter(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                            const crud::FilterNode& inner, crud::RelatedMode mode) {
  return crud::filter::related(crud::record_table<rows::query_order_groups_Row>(), pairs, inner, mode);
}

Result<std::uint64_t> update_query_order_groups_where(crud::CrudContext& ctx, const crud::FilterNode& filter,
                                                      rows::query_order_groups_Patch patch) {
  // The patch was taken by value, so moving it on leaves the caller's own patch reusable for
  // another call.
  return rows::update_query_order_groups_rows(ctx, filter, std::move(patch));
}

Result<std::uint64_t> update_query_order_documents_where(crud::CrudContext& ctx, const crud::FilterNode& filter,
                                                         rows::query_order_documents_Patch patch) {
  return rows::update_query_order_documents_rows(ctx, filter, std::move(patch));
}

Result<std::uint64_t> update_orders_where(crud::CrudContext& ctx, const crud::FilterNode& filter,
                                          rows::orders_Patch patch) {
  return rows::update_orders_rows(ctx, filter, std::move(patch));
}

}  // namespace velmora::orders
