#pragma once

// Price lists: named sets of item prices, one of which may be the store's
// current list; the price grid edits base and list prices cell by cell.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "catalog/catalog_tables.hpp"

namespace velmora::catalog {

Result<std::vector<PriceListPayload>> list_price_lists(CrudContext& ctx, const PriceListsListInput& input = {});
Result<std::vector<PriceListPayload>> save_price_list(CrudContext& ctx, const PriceListBody& body);
Result<std::vector<PriceListPayload>> set_price_list_cells(CrudContext& ctx, const PriceListsSetPricesInput& input);
Result<std::vector<PriceListPayload>> set_current_price_list(CrudContext& ctx, const PriceListsSetCurrentInput& input);
Result<std::vector<PriceListPayload>> delete_price_list(CrudContext& ctx, const PriceListsDeleteInput& input);

// `location_name` = the location AND `price_list_id` = the list, over price_list_prices.
FilterNode price_list_prices_filter(const CrudContext& ctx, std::int64_t list_id);
// NOT_FOUND "price list does not exist" unless the location has every list.
Result<void> require_price_lists_exist(CrudContext& ctx, const std::set<std::int64_t>& list_ids);
// Removes the items' prices from every list.
Result<void> delete_item_list_prices(CrudContext& ctx, const std::set<std::int64_t>& item_ids);
// item id -> price (canonical money text) of the current list; empty at base prices.
Result<std::map<std::int64_t, std::string>> load_current_price_list_prices(CrudContext& ctx);

// Changes items.price from `from` to `price` (cents): equal to the stored
// price changes nothing; otherwise `from` must be the stored price, else
// CONFLICT "base price was changed elsewhere".
Result<void> apply_base_price_change(CrudContext& ctx, const items_Row& item, std::int64_t from, std::int64_t price);

}  // namespace velmora::catalog
