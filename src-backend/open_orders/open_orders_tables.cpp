/*
 * Row access for open orders, their lines and garment photos, built from filters and patches that
 * are handed to the crud and rows helpers. Ids are first wrapped as tuples for the f::in filters,
 * and the functions that take a list of ids return early when it is empty. Releasing and binding
 * photos put their conditions into the update's own filter, so the returned row count tells the
 * caller whether anything changed.
 */
#include "open_orders/open_orders_tables.hpp"

#include "tables/row_routines.hpp"
#include "tables/rows/held_orders.hpp"
#include "tables/table_record.hpp"

namespace velmora::open_orders {

namespace {

namespace oo = rows::open_orders_col;
namespace li = rows::open_order_items_col;
namespace ph = rows::garment_photos_col;

template <class Row>
const crud::SchemaTable& table() {
  return crud::record_table<Row>();
}

}  // namespace

// f::in takes a list of columns, so each id becomes a tuple of one value to match the single
// column it is compared with.
InTuples ticket_id_tuples(const std::vector<std::string>& ids) {
  InTuples out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back({boost::json::value(id)});
  return out;
}

InTuples line_id_tuples(const std::vector<std::int64_t>& ids) {
  InTuples out;
  out.reserve(ids.size());
  for (auto id : ids) out.push_back({boost::json::value(id)});
  return out;
}

// Leaves the direction at SortKey's default, while descending has to set it.
crud::SortKey ascending(std::size_t column) { return crud::SortKey{column}; }

crud::SortKey descending(std::size_t column) {
  crud::SortKey key{column};
  key.direction = crud::Direction::Desc;
  return key;
}

Result<std::int64_t> count_open_orders_rows(CrudContext& ctx, const FilterNode& filter) {
  return crud::count_rows(ctx, table<open_orders_Row>(), filter);
}

Result<std::uint64_t> delete_open_orders_row(CrudContext& ctx, const std::string& open_order_id) {
  return crud::delete_record(ctx, rows::open_orders_Key{open_order_id});
}

Result<std::uint64_t> delete_open_order_items_row(CrudContext& ctx, std::int64_t open_order_item_id) {
  return crud::delete_record(ctx, rows::open_order_items_Key{open_order_item_id});
}

Result<std::uint64_t> delete_open_order_items_where(CrudContext& ctx, const FilterNode& filter) {
  return crud::delete_rows(ctx, table<open_order_items_Row>(), filter);
}

// Turns a filter on tickets into one on their lines: a line matches when its open_order_id belongs
// to a ticket that passes the given filter.
FilterNode ticket_related_filter(FilterNode tickets) {
  return f::related(table<open_orders_Row>(), {{li::open_order_id, oo::open_order_id}}, std::move(tickets));
}

Result<std::vector<open_order_items_Row>> query_open_order_items_for_tickets(CrudContext& ctx,
                                                                             const std::vector<std::string>& ids,
                                                                             std::vector<crud::SortKey> sort) {
  // No ids means no lines, answered without a query.
  if (ids.empty()) return std::vector<open_order_items_Row>{};
  crud::RowQuery query;
  query.sort = std::move(sort);
  query.filter = f::in({li::open_order_id}, ticket_id_tuples(ids));
  return rows::query_open_order_items_rows(ctx, query);
}

Result<void> fold_open_order_items(CrudContext& ctx, const FilterNode& filter,
                                   const std::function<Result<void>(const open_order_items_Row&)>& fold) {
  crud::RowQuery query;
  query.filter = filter;
  return crud::query_rows(ctx, table<open_order_items_Row>(), query, [&](const crud::SqlRow& row) -> Result<void> {
    // Rows are decoded and folded one at a time instead of being gathered in a vector. A decoding
    // error or a failure from fold is returned to crud::query_rows as the callback's result.
    VELMORA_ASSIGN_OR_RETURN(auto line, rows::decode_open_order_items_row(row));
    return fold(line);
  });
}

Result<std::uint64_t> release_garment_photos_of_lines(CrudContext& ctx, const std::vector<std::int64_t>& line_ids,
                                                      const std::string& now) {
  if (line_ids.empty()) return std::uint64_t{0};
  rows::garment_photos_Patch patch;
  patch.released_at = std::optional<std::string>(now);
  // Only photos with no release time are touched, so a repeated call keeps the first released_at
  // and does not count those rows again.
  return rows::update_garment_photos_rows(
      ctx, f::all({f::in({ph::open_order_item_id}, line_id_tuples(line_ids)), f::is_null(ph::released_at)}),
      std::move(patch));
}

Result<std::uint64_t> bind_garment_photo(CrudContext& ctx, std::string_view location_name,
                                         const std::string& garment_photo_id, const std::string& open_order_id,
                                         std::int64_t open_order_item_id, const std::string& uploaded_since) {
  VELMORA_ASSIGN_OR_RETURN(auto photo, rows::get_garment_photos_row(ctx, rows::garment_photos_Key{garment_photo_id}));
  if (!photo) return std::uint64_t{0};
  // A photo that belongs to no held order must have been created at or after uploaded_since to be
  // bound.
  FilterNode waiting = f::compare(ph::created_at, crud::CompareOp::Ge, boost::json::value(uploaded_since));
  if (photo->held_order_id) {
    // A held order still on the shelf keeps its photos.
    VELMORA_ASSIGN_OR_RETURN(auto held, rows::get_held_orders_row(ctx, rows::held_orders_Key{*photo->held_order_id}));
    if (held && !held->taken_open_order_id) return std::uint64_t{0};
    // Reached when the held order is gone or already taken into a ticket. The age condition is
    // replaced here by a check that the photo still names the held order read above; if that link
    // has changed meanwhile, the update matches no row.
    waiting = f::eq(ph::held_order_id, boost::json::value(*photo->held_order_id));
  }
  rows::garment_photos_Patch patch;
  patch.open_order_item_id = std::optional<std::int64_t>(open_order_item_id);
  patch.open_order_id = std::optional<std::string>(open_order_id);
  // The held-order link is emptied in the same update that sets the ticket and line, so the photo
  // changes owner in one step.
  patch.held_order_id = std::optional<std::string>();
  patch.held_item_index = std::optional<std::int64_t>();
  // The photo must belong to the given store and have neither a ticket nor a line yet. Binding it
  // a second time therefore changes 0 rows, the same result as for an unknown photo, and gives no
  // error.
  FilterNode filter = f::all({f::eq(ph::garment_photo_id, boost::json::value(garment_photo_id)),
                              at_store<garment_photos_Row>(location_name), f::is_null(ph::open_order_id),
                              f::is_null(ph::open_order_item_id), std::move(waiting)});
  return rows::update_garment_photos_rows(ctx, filter, std::move(patch));
}

}  // namespace velmora::open_orders
