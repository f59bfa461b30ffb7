#pragma once

// The catalog's actions and its workbook route.

#include <vector>

#include "app/router.hpp"

namespace velmora::app {

// Registers the handlers of the items, categories, catalog, attribute_groups
// and price_lists actions.
void register_catalog_actions();

// GET /api/items/sheet/export: the items workbook as a download.
net::awaitable<Reply> handle_items_sheet_export(RouteRequest& request);
std::vector<Route> catalog_routes();

}  // namespace velmora::app
