/*
 * Ties the catalog action ids to the functions of the catalog module. Three binders do this and
 * differ in the context they hand over: the default one for most actions, one for deleting items
 * that brings a ticket lookup along, and one for the item import that also has effects.
 */
#include "app/bindings/catalog_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/bindings/item_import_binding.hpp"
#include "catalog/attribute_groups.hpp"
#include "catalog/categories.hpp"
#include "catalog/item_writes.hpp"
#include "catalog/items.hpp"
#include "catalog/order_entry.hpp"
#include "catalog/price_lists.hpp"
#include "open_orders/ticket_item_uses.hpp"

namespace velmora::app {

namespace c = velmora::catalog;

namespace {

// Hands the ticket lookup over as a function pointer, so the delete action asks about open orders
// through its context. An item on a ticket of the caller's store makes the whole delete answer
// 409.
c::ItemDeleteContext item_delete_context(HandlerContext& hc) {
  return c::ItemDeleteContext{hc.crud, &open_orders::first_item_on_ticket};
}

}  // namespace

void register_catalog_actions() {
  ActionBinder<> bind;
  bind("items/list", &c::list_items);
  bind("items/create", &c::create_item);
  bind("items/update", &c::update_item);
  // Deleting needs a binder of its own, since its handler takes an ItemDeleteContext and not the
  // default context.
  ActionBinder<c::ItemDeleteContext> deleting(&item_delete_context);
  deleting("items/delete", &c::delete_items_action);
  bind("catalog/order_entry", &c::load_order_entry_catalog);
  bind("categories/list", &c::list_categories);
  bind("categories/save", &c::save_categories);
  bind("categories/delete", &c::delete_category);
  bind("attribute_groups/list", &c::list_attribute_groups);
  bind("attribute_groups/create", &c::create_attribute_group);
  bind("attribute_groups/update", &c::update_attribute_group);
  bind("attribute_groups/delete", &c::delete_attribute_group);
  bind("price_lists/list", &c::list_price_lists);
  bind("price_lists/save", &c::save_price_list);
  bind("price_lists/set_prices", &c::set_price_list_cells);
  bind("price_lists/set_current", &c::set_current_price_list);
  bind("price_lists/delete", &c::delete_price_list);

  // Only this binder has a second function, item_import_effects; the other two are made without
  // one. All seven import steps share the same opened context type.
  ActionBinder<c::ItemImportContext> imports(open_item_import_context, item_import_effects);
  imports("items_import/preview", &c::preview_item_import);
  imports("items_import/page", &c::read_item_import_page_action);
  imports("items_import/rows", &c::change_item_import_rows);
  imports("items_import/remove_row", &c::remove_item_import_row);
  imports("items_import/commit", &c::commit_item_import_action);
  imports("items_import/status", &c::item_import_job_status);
  imports("items_import/session", &c::discard_item_import_session);
}

}  // namespace velmora::app
