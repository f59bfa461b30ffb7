#include "app/catalog_actions.hpp"

#include <boost/asio/this_coro.hpp>

#include "app/action_handlers.hpp"
#include "app/app_state.hpp"
#include "catalog/attribute_groups.hpp"
#include "catalog/categories.hpp"
#include "catalog/item_writes.hpp"
#include "catalog/items.hpp"
#include "catalog/items_sheet.hpp"
#include "catalog/order_entry.hpp"
#include "catalog/price_lists.hpp"
#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "preferences/capabilities.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::app {
namespace {

namespace c = velmora::catalog;
using crud::CrudContext;

// Binds an action to a catalog operation over (engine context, input).
template <class In, class Out, class Fn>
void bind(std::string_view id, Fn fn) {
  register_action_handler<In, Out>(
      id, [fn](HandlerContext& ctx, In in) -> Result<HandlerOutput<Out>> { return handler_output(fn(ctx.crud, in)); });
}

using PriceLists = std::vector<c::PriceListPayload>;

}  // namespace

void register_catalog_actions() {
  bind<c::ItemsListInput, std::vector<c::ItemPayload>>("items/list", [](CrudContext& x, auto) { return c::list_items(x); });
  bind<c::ItemCreateBody, c::ItemPayload>("items/create", [](CrudContext& x, auto& in) { return c::create_item(x, in); });
  bind<c::ItemUpdateBody, c::ItemPayload>("items/update", [](CrudContext& x, auto& in) { return c::update_item(x, in); });
  bind<c::ItemDeleteBody, c::ItemDeletePayload>("items/delete",
                                                [](CrudContext& x, auto& in) { return c::delete_items_action(x, in); });
  bind<c::OrderEntryCatalogQuery, c::OrderEntryCatalogPayload>("catalog/order_entry", [](CrudContext& x, auto) {
    return c::load_order_entry_catalog(x, c::TranslationSelection::Chinese);
  });
  bind<c::CategoriesListInput, std::vector<c::CategoryPayload>>(
      "categories/list", [](CrudContext& x, auto) { return c::list_categories(x, c::TranslationSelection::All); });
  bind<std::vector<c::CategorySaveBody>, std::vector<c::CategoryPayload>>(
      "categories/save", [](CrudContext& x, auto& in) { return c::save_categories(x, in); });
  bind<c::CategoryDeleteQuery, c::CategoriesDeleteOutput>(
      "categories/delete", [](CrudContext& x, auto& in) { return c::delete_category(x, in.category_id); });
  bind<c::AttributeGroupsListInput, std::vector<c::ManagedAttributeGroup>>(
      "attribute_groups/list", [](CrudContext& x, auto) { return c::list_attribute_groups(x); });
  bind<c::AttributeGroupBody, c::ManagedAttributeGroup>(
      "attribute_groups/create", [](CrudContext& x, auto& in) { return c::create_attribute_group(x, in); });
  bind<c::AttributeGroupBody, c::ManagedAttributeGroup>(
      "attribute_groups/update", [](CrudContext& x, auto& in) { return c::update_attribute_group(x, in); });
  bind<c::AttributeGroupsDeleteInput, c::AttributeGroupsDeleteOutput>(
      "attribute_groups/delete", [](CrudContext& x, auto& in) { return c::delete_attribute_group(x, in.attribute_group_id); });
  bind<c::PriceListsListInput, PriceLists>("price_lists/list", [](CrudContext& x, auto) { return c::list_price_lists(x); });
  bind<c::PriceListBody, PriceLists>("price_lists/save", [](CrudContext& x, auto& in) { return c::save_price_list(x, in); });
  bind<c::PriceListsSetPricesInput, PriceLists>(
      "price_lists/set_prices", [](CrudContext& x, auto& in) { return c::set_price_list_cells(x, in.cells); });
  bind<c::PriceListsSetCurrentInput, PriceLists>(
      "price_lists/set_current", [](CrudContext& x, auto& in) { return c::set_current_price_list(x, in.price_list_id); });
  bind<c::PriceListsDeleteInput, PriceLists>(
      "price_lists/delete", [](CrudContext& x, auto& in) { return c::delete_price_list(x, in.price_list_id); });
}

namespace {

// The export's read entry: session, capability, workbook, download reply.
Result<HttpResponse> items_sheet_entry(const AppState& app, db::Connection& conn,
                                       const boost::beast::http::fields& headers) {
  VELMORA_ASSIGN_OR_RETURN(auto session, authenticate_worker_session(app, conn, headers));
  const TerminalContext& scope = session.context;
  VELMORA_ASSIGN_OR_RETURN(auto ctx, crud::open_crud_context(conn.raw(),
                                                             crud::CrudScope{scope.tax_id, scope.store_type,
                                                                             scope.location_name, scope.terminal_id},
                                                             crud::shop_schema_registry()));
  VELMORA_TRY(preferences::require_capability(ctx, "product_management"));
  VELMORA_ASSIGN_OR_RETURN(auto file, c::export_items_sheet(ctx));
  auto reply = file_download_response(std::move(file));
  if (!reply) return new_app_error(errc::FILE_DOWNLOAD_RESPONSE_INVALID, std::move(reply).error());
  return std::move(*reply);
}

}  // namespace

net::awaitable<Reply> handle_items_sheet_export(RouteRequest& request) {
  if (!request.state) co_return Reply(app_error_into_response(new_app_error(errc::RUNTIME_STATE_INVALID, "no application state")));
  auto version = check_client_version(*request.state, request.http.base());
  if (!version) co_return Reply(app_error_into_response(std::move(version).error()));
  auto app = request.state;
  auto headers = std::make_shared<boost::beast::http::fields>(request.http.base());
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto body = [app, headers](db::Connection& conn) -> Result<HttpResponse> {
    return db::run_entry_transaction(conn, db::OperationKind::Read,
                                     [&](db::Connection& c) { return items_sheet_entry(*app, c, *headers); });
  };
  auto done = co_await db::run_special_read_entry<HttpResponse>(app->database, true, std::move(body));
  if (!done) co_return Reply(app_error_into_response(std::move(done).error()));
  co_return Reply(std::move(*done));
}

std::vector<Route> catalog_routes() {
  return {{http::verb::get, "/api/items/sheet/export", handle_items_sheet_export}};
}

}  // namespace velmora::app
