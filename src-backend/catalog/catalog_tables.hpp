#pragma once

// What the catalog's reads and writes share over the engine: the location
// condition and id lists as IN tuples.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "tables/rows/attribute_groups.hpp"
#include "tables/rows/attribute_options.hpp"
#include "tables/rows/catalog_translations.hpp"
#include "tables/rows/categories.hpp"
#include "tables/rows/item_attribute_groups.hpp"
#include "tables/rows/items.hpp"
#include "tables/rows/price_list_prices.hpp"
#include "tables/rows/price_lists.hpp"

namespace velmora::catalog {

namespace f = crud::filter;
using crud::CrudContext;
using crud::FilterNode;
using rows::attribute_groups_Row;
using rows::attribute_options_Row;
using rows::catalog_translations_Row;
using rows::categories_Row;
using rows::item_attribute_groups_Row;
using rows::items_Row;
using rows::price_list_prices_Row;
using rows::price_lists_Row;

using InTuples = std::vector<std::vector<boost::json::value>>;

// `location_name` = the caller's location, over the row record's table.
template <class Row>
FilterNode at_location(const CrudContext& ctx) {
  static const std::size_t column = crud::column_index(crud::record_table<Row>(), "location_name");
  return f::eq(column, boost::json::value(ctx.scope.location_name));
}

// One single-value tuple per id (ascending for a set).
InTuples id_tuples(const std::set<std::int64_t>& ids);
InTuples id_tuples(const std::vector<std::int64_t>& ids);
InTuples text_tuples(const std::set<std::string>& texts);

// One sort key, ascending unless told.
crud::SortKey sort_by(std::size_t column, crud::Direction direction = crud::Direction::Asc,
                      crud::Collation collation = crud::Collation::None);

// Every row of the row record's table matching the filter, in the order asked.
template <class Row>
Result<std::vector<Row>> select_rows(CrudContext& ctx, FilterNode filter, std::vector<crud::SortKey> sort = {},
                                     std::uint32_t limit = crud::all_rows_limit) {
  crud::RowQuery query{std::move(sort), std::move(filter), 0, limit};
  return crud::query_records<Row>(ctx, query);
}

// CONFLICT with the text as public message.
AppError conflict(std::string text);

}  // namespace velmora::catalog
