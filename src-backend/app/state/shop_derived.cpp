#include "app/state/shop_derived.hpp"

#include "clients/client_names.hpp"
#include "orders/lists/order_lists.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {

void register_shop_derived_rebuilds() {
  register_derived_rebuild(DerivedRebuild::OrderLists, &orders::rebuild_order_groups);
  register_derived_rebuild(DerivedRebuild::ClientNames, &clients::rebuild_client_names);
}

db::DerivedRefresh make_shop_derived_refresh() {
  auto store_orders = [](db::Connection& conn, const db::DerivedScopeKey& key) -> TextResult<void> {
    TerminalContext tenant{key.tax_id, key.store_type, key.location_name, ""};
    auto done = run_in_shop_context(conn, tenant, [&](crud::CrudContext& ctx) {
      return orders::rebuild_store_order_groups(ctx, key.location_name);
    });
    if (!done) return Failure{app_error_display(done.error())};
    return {};
  };
  auto tenant_clients = [](db::Connection& conn, const db::DerivedScopeKey& key) -> TextResult<void> {
    TerminalContext tenant{key.tax_id, key.store_type, "", ""};
    auto done = run_in_shop_context(conn, tenant, [](crud::CrudContext& ctx) { return clients::rebuild_all_client_names(ctx); });
    if (!done) return Failure{app_error_display(done.error())};
    return {};
  };
  return db::make_derived_refresh(std::move(store_orders), std::move(tenant_clients));
}

}  // namespace velmora::app
