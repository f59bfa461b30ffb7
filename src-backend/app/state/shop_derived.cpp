/*
 * Builds a callable that, given a database connection, rebuilds derived order groups per store and
 * client names per tenant. Every scope gets a shop context of its own, while one derivation state
 * is moved into each context and back out, so a later scope goes on from what earlier ones left. A
 * third callback checks that state for the refresh as a whole. Apart from this, the two rebuild
 * functions are registered under their DerivedRebuild kinds.
 */
#include "app/state/shop_derived.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "clients/client_names.hpp"
#include "orders/lists/order_lists.hpp"
#include "shop/shop_context.hpp"
#include "tables/derived_tables.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kMigrationOperation = "migration";

// The derivation state the contexts of one refresh hand on to each other;
// none before the first context.
struct SharedDerivation {
  std::optional<crud::DerivedState> state;
};

// Opens the scope's context over the shared state, runs the work and flushes
// the derived outputs; the state goes back to the refresh whatever happened.
TextResult<void> in_migration_context(db::Connection& conn, const TerminalContext& tenant, SharedDerivation& shared,
                                      const std::function<Result<void>(crud::CrudContext&)>& work) {
  auto ctx = open_shop_context(conn, tenant);
  if (!ctx) return Failure{app_error_display(ctx.error())};
  ctx->operation_name = std::string(kMigrationOperation);
  // From here until the state is moved back, the optional still has a value but a moved-from one,
  // so a return added in between would hand the next context a gutted state.
  if (shared.state) ctx->derived = std::move(*shared.state);
  Result<void> done = work(*ctx);
  // A failed flush lands in the same result as failed work, and failed work is never flushed.
  if (done) done = crud::flush_derived_outputs(*ctx);
  shared.state = std::move(ctx->derived);
  if (!done) return Failure{app_error_display(done.error())};
  return {};
}

}  // namespace

void register_shop_derived_rebuilds() {
  register_derived_rebuild(DerivedRebuild::OrderLists, &orders::rebuild_order_groups);
  register_derived_rebuild(DerivedRebuild::ClientNames, &clients::rebuild_client_names);
}

db::DerivedRefresh make_shop_derived_refresh(ShopDerivedRebuilds rebuilds) {
  return [rebuilds = std::move(rebuilds)](db::Connection& conn) -> TextResult<void> {
    // Made anew on each call, so running the refresh twice carries nothing over.
    SharedDerivation shared;
    db::DerivedScopeRebuild store_orders, tenant_clients;
    if (rebuilds.store_orders) {
      store_orders = [&](db::Connection& c, const db::DerivedScopeKey& key) -> TextResult<void> {
        TerminalContext store{key.tax_id, key.store_type, key.location_name, ""};
        return in_migration_context(c, store, shared, [&](crud::CrudContext& ctx) { return rebuilds.store_orders(ctx, key); });
      };
    }
    if (rebuilds.tenant_clients) {
      tenant_clients = [&](db::Connection& c, const db::DerivedScopeKey& key) -> TextResult<void> {
        TerminalContext tenant{key.tax_id, key.store_type, "", ""};
        return in_migration_context(c, tenant, shared,
                                    [&](crud::CrudContext& ctx) { return rebuilds.tenant_clients(ctx, key); });
      };
    }
    // With no context opened there is no state, which counts as success.
    auto all_flushed = [&](db::Connection&) -> TextResult<void> {
      if (!shared.state) return {};
      auto flushed = crud::ensure_derived_flushed(*shared.state);
      if (!flushed) return Failure{app_error_display(flushed.error())};
      return {};
    };
    // Called here and not returned: the callbacks hold references to shared and rebuilds, and
    // shared ends with this call.
    return db::make_derived_refresh(std::move(store_orders), std::move(tenant_clients), std::move(all_flushed))(conn);
  };
}

db::DerivedRefresh make_shop_derived_refresh() {
  return make_shop_derived_refresh(ShopDerivedRebuilds{
      [](crud::CrudContext& ctx, const db::DerivedScopeKey& key) {
        return orders::rebuild_store_order_groups(ctx, key.location_name);
      },
      [](crud::CrudContext& ctx, const db::DerivedScopeKey&) { return clients::rebuild_all_client_names(ctx); }});
}

}  // namespace velmora::app
