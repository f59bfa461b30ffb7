#pragma once

// The catalog's actions.

namespace velmora::app {

// Registers the handlers of the items, categories, catalog, attribute_groups
// and price_lists actions.
void register_catalog_actions();

}  // namespace velmora::app
