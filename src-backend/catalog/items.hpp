#pragma once

// The location's items as the catalog replies with them.

#include <vector>

#include "catalog/catalog_records.hpp"
#include "catalog/catalog_tables.hpp"
#include "catalog/translations.hpp"

namespace velmora::catalog {

// items/list: every item of the location, by name (NOCASE), all names.
Result<std::vector<ItemPayload>> list_items(CrudContext& ctx, const ItemsListInput& input = {});

// One payload per row, in row order, with the item's attribute groups (in
// link order, options by display order) and the names the selection asks
// for; a fixed number of reads whatever the number of rows.
Result<std::vector<ItemPayload>> build_item_payloads(CrudContext& ctx, std::vector<items_Row> rows,
                                                     TranslationSelection selection);

// The attribute rows of a set of items: their links (by display order, then
// group id), the linked groups and the groups' options (by display order).
struct ItemGroupRows {
  std::vector<item_attribute_groups_Row> links;
  std::vector<attribute_groups_Row> groups;
  std::vector<attribute_options_Row> options;
};
Result<ItemGroupRows> read_item_group_rows(CrudContext& ctx, const std::set<std::int64_t>& item_ids);

// The location's items with the given ids (absent ids are left out).
Result<std::vector<items_Row>> read_items_by_ids(CrudContext& ctx, const std::set<std::int64_t>& ids);

}  // namespace velmora::catalog
