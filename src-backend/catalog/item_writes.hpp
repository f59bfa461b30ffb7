#pragma once

// items/create, items/update, items/delete and what they share with the
// item import.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "catalog/catalog_tables.hpp"
#include "tables/row_routines.hpp"

namespace velmora::catalog {

struct ValidatedItem {
  std::optional<std::int64_t> item_id;  // none for a new item
  std::string name;
  std::string tax_rate;  // canonical
  std::optional<std::string> category_id;
  std::optional<std::string> short_code;
  std::optional<std::vector<std::int64_t>> attribute_group_ids;
  ItemUnit unit = ItemUnit::Piece;
  std::optional<GarmentIcon> icon;
};

// Canonical text of a non-negative amount; "{label} must be a non-negative decimal".
Result<std::string> parse_amount_field(std::string_view text, std::string_view label);

Result<ValidatedItem> validate_item_create(CrudContext& ctx, const ItemCreateBody& body);
Result<ValidatedItem> validate_item_update(CrudContext& ctx, const ItemUpdateBody& body, const items_Row& stored);

Result<ItemPayload> create_item(CrudContext& ctx, const ItemCreateBody& body);
Result<ItemPayload> update_item(CrudContext& ctx, const ItemUpdateBody& body);
// What deleting items asks of the tickets, which stand above the catalog:
// the smallest of the ids a ticket of the caller's store still names, or
// none. Filled where the app binds the action.
using FirstItemOnTicket =
    std::function<Result<std::optional<std::int64_t>>(CrudContext&, const std::set<std::int64_t>& item_ids)>;

struct ItemDeleteContext {
  CrudContext& crud;
  FirstItemOnTicket first_item_on_ticket;
};

// items/delete: checks the ids, then deletes_items.
Result<ItemDeletePayload> delete_items_action(ItemDeleteContext& ctx, const ItemDeleteBody& body);
// CONFLICT "item is used by an open order" for an item on a ticket, checked
// with the missing ones in ascending order.
Result<std::uint64_t> delete_items(ItemDeleteContext& ctx, const std::set<std::int64_t>& item_ids);

// Creates of one batch (the item import) inside one transaction: what
// create_item checks and stores, with the store's tax rates read once, the
// categories found kept, the next display order computed once and kept, the
// rows through one prepared statement each and no read-back.
struct ItemCreateBatch {
  explicit ItemCreateBatch(CrudContext& shop);
  ItemCreateBatch(const ItemCreateBatch&) = delete;
  ItemCreateBatch& operator=(const ItemCreateBatch&) = delete;

  CrudContext& ctx;
  std::optional<std::vector<std::string>> tax_rates;
  std::set<std::string> categories;  // category ids known to exist
  std::optional<std::int64_t> next_display_order;
  crud::ReferenceChecks checked;
  crud::RowInserter items;
  crud::RowInserter translations;
};
// The item as stored (create_item without its reply).
Result<items_Row> create_item_in_batch(ItemCreateBatch& batch, const ItemCreateBody& body);
// The same stored item without reading it back: its item_id.
Result<std::int64_t> add_item_in_batch(ItemCreateBatch& batch, const ItemCreateBody& body);
// A name of an item created in this batch (it has none yet).
Result<void> add_new_item_translation(ItemCreateBatch& batch, std::int64_t item_id, std::string_view language,
                                      std::string name);

// The item's links become the groups in list order (display order = position).
Result<void> replace_item_attribute_groups(CrudContext& ctx, const items_Row& item,
                                           const std::vector<std::int64_t>& group_ids);

}  // namespace velmora::catalog
