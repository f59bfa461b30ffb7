/*
 * Finds order groups by filtering the derived documents table rather than the orders themselves.
 * Both reads collect optional conditions in a vector and join them so that all must hold. The
 * period read streams rows into a set, while the terminal read returns one sorted page whose last
 * id the caller hands back as `after` to go on.
 */
#include "orders/reads/listed_documents.hpp"

#include <utility>

#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/query_order_documents.hpp"

namespace velmora::orders {
namespace {

namespace f = crud::filter;
namespace dcol = rows::query_order_documents_col;
using boost::json::value;

// Both ends are inclusive, and an absent bound adds no term, so an open period leaves the column
// unrestricted.
crud::FilterNode time_range(const ListPeriod& bounds, std::size_t column) {
  std::vector<crud::FilterNode> terms;
  if (bounds.start) terms.push_back(f::compare(column, crud::CompareOp::Ge, value(*bounds.start)));
  if (bounds.end) terms.push_back(f::compare(column, crud::CompareOp::Le, value(*bounds.end)));
  return f::all(std::move(terms));
}

}  // namespace

Result<std::set<StoreGroupKey>> listed_groups_in_period(crud::CrudContext& ctx, const ListPeriod& bounds,
                                                        const std::optional<std::string>& location_name) {
  // The second branch finds documents made outside the period but cancelled in it: for May, one
  // created on April 30 and cancelled on May 2 matches here. The `false` turns the null test into
  // "is not null".
  std::vector<crud::FilterNode> terms{f::any({time_range(bounds, dcol::created_at),
                                              f::all({f::is_null(dcol::cancelled_at, false),
                                                      time_range(bounds, dcol::cancelled_at)})})};
  if (location_name) terms.push_back(f::eq(dcol::location_name, value(*location_name)));
  crud::RowQuery query;
  query.filter = f::all(std::move(terms));
  std::set<StoreGroupKey> keys;
  VELMORA_TRY(crud::query_rows(ctx, crud::record_table<rows::query_order_documents_Row>(), query,
                               [&](const crud::SqlRow& raw) -> Result<void> {
                                 VELMORA_ASSIGN_OR_RETURN(auto row, rows::decode_query_order_documents_row(raw));
                                 // Several documents of one group collapse into one key.
                                 keys.emplace(std::move(row.location_name), row.order_group_id);
                                 return {};
                               }));
  return keys;
}

Result<std::vector<std::int64_t>> listed_terminal_group_ids(crud::CrudContext& ctx, std::string_view location_name,
                                                            std::string_view terminal_id,
                                                            std::optional<std::int64_t> after, std::uint32_t limit) {
  std::vector<crud::FilterNode> terms{f::eq(dcol::terminal_id, value(std::string(terminal_id))),
                                      f::eq(dcol::location_name, value(std::string(location_name)))};
  // Strictly greater, so a group cut by the limit is not resumed, but its id was already returned.
  // Documents of groups 5, 5, 5, 6 with limit 2 give 5, 5, and then `after` 5 gives 6.
  if (after) terms.push_back(f::compare(dcol::order_group_id, crud::CompareOp::Gt, value(*after)));
  crud::RowQuery query;
  query.filter = f::all(std::move(terms));
  query.sort = {crud::SortKey{dcol::order_group_id}};
  query.limit = limit;
  VELMORA_ASSIGN_OR_RETURN(auto page, rows::query_query_order_documents_rows(ctx, query));
  std::vector<std::int64_t> ids;
  ids.reserve(page.size());
  for (const auto& row : page) ids.push_back(row.order_group_id);
  return ids;
}

}  // namespace velmora::orders
