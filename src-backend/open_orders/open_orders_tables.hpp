#pragma once

// The open-orders tables over the engine: the named entry points the
// generated records leave out (deletes, counts, streaming folds) and the
// garment photo binding and release patches.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/rows/garment_photos.hpp"
#include "tables/rows/open_order_items.hpp"
#include "tables/rows/open_orders.hpp"
#include "tables/rows/ticket_departures.hpp"

namespace velmora::open_orders {

using crud::CrudContext;
using crud::FilterNode;
using rows::garment_photos_Row;
using rows::open_order_items_Row;
using rows::open_orders_Row;
using rows::ticket_departures_Row;
namespace f = crud::filter;

using InTuples = std::vector<std::vector<boost::json::value>>;
InTuples ticket_id_tuples(const std::vector<std::string>& ids);
InTuples line_id_tuples(const std::vector<std::int64_t>& ids);

// `location_name` = the store, over the row record's table.
template <class Row>
FilterNode at_store(std::string_view location_name) {
  static const std::size_t column = crud::column_index(crud::record_table<Row>(), "location_name");
  return f::eq(column, boost::json::value(std::string(location_name)));
}

crud::SortKey ascending(std::size_t column);
crud::SortKey descending(std::size_t column);

Result<std::int64_t> count_open_orders_rows(CrudContext& ctx, const FilterNode& filter);
// Deletes by key and by filter answer the rows deleted (0 when none had it).
Result<std::uint64_t> delete_open_orders_row(CrudContext& ctx, const std::string& open_order_id);
Result<std::uint64_t> delete_open_order_items_row(CrudContext& ctx, std::int64_t open_order_item_id);
Result<std::uint64_t> delete_open_order_items_where(CrudContext& ctx, const FilterNode& filter);

// Lines whose ticket satisfies the filter over `open_orders`.
FilterNode ticket_related_filter(FilterNode tickets);
// The lines of the tickets, in the sort order (by key set).
Result<std::vector<open_order_items_Row>> query_open_order_items_for_tickets(CrudContext& ctx,
                                                                             const std::vector<std::string>& ids,
                                                                             std::vector<crud::SortKey> sort);
// Hands each matching line to the fold in one streaming read; the fold's
// error ends the read.
Result<void> fold_open_order_items(CrudContext& ctx, const FilterNode& filter,
                                   const std::function<Result<void>(const open_order_items_Row&)>& fold);

// Sets `released_at` on the not yet released photos of the lines.
Result<std::uint64_t> release_garment_photos_of_lines(CrudContext& ctx, const std::vector<std::int64_t>& line_ids,
                                                      const std::string& now);
// Puts a waiting upload of the store on a ticket line: not bound yet, and
// either uploaded at or after `uploaded_since` or linked to a held order that
// is no longer on the shelf (taken or gone). Answers the rows changed.
Result<std::uint64_t> bind_garment_photo(CrudContext& ctx, std::string_view location_name,
                                         const std::string& garment_photo_id, const std::string& open_order_id,
                                         std::int64_t open_order_item_id, const std::string& uploaded_since);

}  // namespace velmora::open_orders
