/*
 * Supplies the registry of derived outputs and a refresh step that rebuilds client names tenant by
 * tenant. The refresh opens its context with the same registry, so both rest on one set of
 * derivation rules.
 */
#include "app/shop_derived.hpp"

#include "clients/client_names.hpp"
#include "tables/derived_tables.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::app {

Result<const crud::DerivedRegistry*> shop_derived_registry() {
  // The order lists' rebuild is still missing: no action writes orders yet.
  static const Result<crud::DerivedRegistry> built =
      crud::make_shop_derived_registry(crud::shop_schema_registry(), nullptr, &clients::rebuild_client_names);
  if (!built) return db_unavailable(app_error_display(built.error()));
  // Points into the function's static, so it stays valid for callers that keep it.
  return &built.value();
}

db::DerivedRefresh make_shop_derived_refresh() {
  auto tenant_clients = [](db::Connection& conn, const db::DerivedScopeKey& key) -> TextResult<void> {
    // The inner lambda returns Result<void>, which the macros need for their early returns; the
    // outer one turns its error into text.
    auto run = [&]() -> Result<void> {
      VELMORA_ASSIGN_OR_RETURN(auto registry, shop_derived_registry());
      VELMORA_ASSIGN_OR_RETURN(auto ctx, crud::open_crud_context(conn.raw(), crud::CrudScope{key.tax_id, key.store_type, "", ""},
                                                                 crud::shop_schema_registry(), registry));
      VELMORA_TRY(clients::rebuild_all_client_names(ctx));
      // The rebuild alone is not the end: the derived outputs held by the context are flushed
      // before success is reported.
      return crud::flush_derived_outputs(ctx);
    };
    auto done = run();
    if (!done) return Failure{app_error_display(done.error())};
    return {};
  };
  return db::make_derived_refresh({}, std::move(tenant_clients));
}

}  // namespace velmora::app
