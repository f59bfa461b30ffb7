#pragma once

// The order screen's catalog at today's prices, and the checks of the
// attribute choices of sale lines.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "catalog/catalog_tables.hpp"
#include "catalog/translations.hpp"

namespace velmora::catalog {

// catalog/order_entry: the items by display order at the current list's prices, and the
// categories, with the Chinese names.
Result<OrderEntryCatalogPayload> load_order_entry_catalog(CrudContext& ctx, const OrderEntryCatalogQuery& input = {});

// One option a sale line of an item may choose.
struct SelectableOption {
  std::string group_name;
  std::string option_value;
  std::string price_delta;  // canonical
  bool is_required = false;
  AttributeSelectionMode selection_mode = AttributeSelectionMode::Single;
};

struct SaleLineCatalog {
  std::map<std::int64_t, items_Row> items;
  std::map<std::int64_t, std::vector<SelectableOption>> options;
};

// The location's items of the set with the options their lines may choose.
Result<SaleLineCatalog> load_sale_line_catalog(CrudContext& ctx, const std::set<std::int64_t>& item_ids);

using SelectedAttributes = std::optional<std::vector<CheckoutSelectedAttributeInput>>;

// The line's choices checked against the item's options, with the catalog's
// price deltas; absent when empty; or the message of the first fault.
TextResult<SelectedAttributes> validate_selected_attributes(const std::vector<SelectableOption>& options,
                                                            const SelectedAttributes& selected);
// Trimmed keys and values, canonical price deltas; absent when empty.
TextResult<SelectedAttributes> normalize_selected_attributes(const SelectedAttributes& selected);

}  // namespace velmora::catalog
