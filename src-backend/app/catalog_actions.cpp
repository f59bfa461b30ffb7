/*
 * Ties the catalog action names to catalog functions. Functions that already take a context and an
 * input record are bound directly; small wrappers adapt the others by unpacking the record or
 * fixing an argument. Plain catalog actions and item imports use two separate binders, because
 * import handlers work on a context of their own.
 */
#include "app/catalog_actions.hpp"

#include "app/action_binder.hpp"
#include "app/item_import_binding.hpp"
#include "catalog/attribute_groups.hpp"
#include "catalog/categories.hpp"
#include "catalog/item_writes.hpp"
#include "catalog/items.hpp"
#include "catalog/order_entry.hpp"
#include "catalog/price_lists.hpp"

namespace velmora::app {
namespace {

namespace c = velmora::catalog;
using crud::CrudContext;
using PriceLists = std::vector<c::PriceListPayload>;

// Entry points whose input record carries only the catalog call's arguments.
Result<std::vector<c::ItemPayload>> list_items(CrudContext& x, const c::ItemsListInput&) { return c::list_items(x); }
// The query record is unused: order entry loads the Chinese translations whatever the caller
// sends.
Result<c::OrderEntryCatalogPayload> order_entry(CrudContext& x, const c::OrderEntryCatalogQuery&) {
  return c::load_order_entry_catalog(x, c::TranslationSelection::Chinese);
}
// Unlike order entry, this list asks for all translations.
Result<std::vector<c::CategoryPayload>> list_categories(CrudContext& x, const c::CategoriesListInput&) {
  return c::list_categories(x, c::TranslationSelection::All);
}
// Only the id is passed on, so the catalog function does not depend on the action's input type.
Result<c::CategoriesDeleteOutput> delete_category(CrudContext& x, const c::CategoryDeleteQuery& in) {
  return c::delete_category(x, in.category_id);
}
Result<std::vector<c::ManagedAttributeGroup>> list_attribute_groups(CrudContext& x, const c::AttributeGroupsListInput&) {
  return c::list_attribute_groups(x);
}
Result<c::AttributeGroupsDeleteOutput> delete_attribute_group(CrudContext& x, const c::AttributeGroupsDeleteInput& in) {
  return c::delete_attribute_group(x, in.attribute_group_id);
}
Result<PriceLists> list_price_lists(CrudContext& x, const c::PriceListsListInput&) { return c::list_price_lists(x); }
// The price list writes below answer with the same vector type as the list action, so a client can
// handle both answers alike.
Result<PriceLists> set_prices(CrudContext& x, const c::PriceListsSetPricesInput& in) {
  return c::set_price_list_cells(x, in.cells);
}
Result<PriceLists> set_current(CrudContext& x, const c::PriceListsSetCurrentInput& in) {
  return c::set_current_price_list(x, in.price_list_id);
}
Result<PriceLists> delete_price_list(CrudContext& x, const c::PriceListsDeleteInput& in) {
  return c::delete_price_list(x, in.price_list_id);
}

}  // namespace

// The bare names refer to the wrappers above and the c:: names to the catalog's own functions.
// Some pairs, such as list_items, differ only in that prefix, and the wrapper is the one with the
// input parameter that the binder needs.
void register_catalog_actions() {
  ActionBinder<> bind;
  bind("items/list", &list_items);
  bind("items/create", &c::create_item);
  bind("items/update", &c::update_item);
  bind("items/delete", &c::delete_items_action);
  bind("catalog/order_entry", &order_entry);
  bind("categories/list", &list_categories);
  bind("categories/save", &c::save_categories);
  bind("categories/delete", &delete_category);
  bind("attribute_groups/list", &list_attribute_groups);
  bind("attribute_groups/create", &c::create_attribute_group);
  bind("attribute_groups/update", &c::update_attribute_group);
  bind("attribute_groups/delete", &delete_attribute_group);
  bind("price_lists/list", &list_price_lists);
  bind("price_lists/save", &c::save_price_list);
  bind("price_lists/set_prices", &set_prices);
  bind("price_lists/set_current", &set_current);
  bind("price_lists/delete", &delete_price_list);

  // The first function opens the import context for a call and the second derives the effects to
  // run after commit. A handler must be bound through the binder whose context type it takes, so
  // new import actions belong here and not with bind.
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
