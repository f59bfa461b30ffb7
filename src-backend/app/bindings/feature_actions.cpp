/*
 * Runs the features' registration functions one after another at start-up, then hands four tables
 * of unique-violation texts to the database layer, and finishes with the workers' actions. The
 * calls share no local state, and the outcome of the whole is the outcome of that last call.
 */
#include "app/bindings/feature_actions.hpp"

#include "app/bindings/cash_actions.hpp"
#include "app/bindings/catalog_actions.hpp"
#include "app/bindings/clients_actions.hpp"
#include "app/bindings/garment_photo_actions.hpp"
#include "app/bindings/gift_cards_actions.hpp"
#include "app/bindings/open_orders_actions.hpp"
#include "app/bindings/orders_actions.hpp"
#include "app/bindings/preferences_actions.hpp"
#include "app/bindings/printing_actions.hpp"
#include "app/bindings/reports_actions.hpp"
#include "app/bindings/settings_actions.hpp"
#include "app/state/shop_derived.hpp"
#include "app/bindings/workers_actions.hpp"
#include "cash/cash_unique_violations.hpp"
#include "catalog/catalog_unique_violations.hpp"
#include "clients/clients_unique_violations.hpp"
#include "database/unique_violations.hpp"
#include "open_orders/open_orders_unique_violations.hpp"

namespace velmora::app {

TextResult<void> register_feature_actions() {
  register_shop_derived_rebuilds();
  register_settings_actions();
  register_preferences_actions();
  register_clients_actions();
  register_catalog_actions();
  register_orders_actions();
  register_order_client_actions();
  register_gift_cards_actions();
  register_cash_actions();
  register_open_orders_actions();
  register_printing_actions();
  register_reports_actions();
  register_garment_photo_actions();
  // Features whose actions come later register their tables' texts already.
  db::register_unique_violations(cash::kCashUniqueViolations);
  db::register_unique_violations(catalog::kCatalogUniqueViolations);
  db::register_unique_violations(clients::kClientsUniqueViolations);
  db::register_unique_violations(open_orders::kOpenOrdersUniqueViolations);
  // This registration is the one whose result is passed on. It runs last, so when it returns a
  // failure text the other actions and the violation texts have already been registered, and the
  // caller has to treat the whole start as failed.
  return register_workers_actions();
}

}  // namespace velmora::app
