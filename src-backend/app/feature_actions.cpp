/*
 * Registers the features' action handlers, with the preferences actions wired up here and the
 * other groups registered by their own functions. A registration ties an action name to its input
 * and output types and to a function that calls the feature on the action's database context. The
 * two reads pass their input straight on, while the two updates first need a signed-in session,
 * since the feature is given the worker's role.
 */
#include "app/feature_actions.hpp"

#include <variant>

#include "app/action_handlers.hpp"
#include "app/catalog_actions.hpp"
#include "app/clients_actions.hpp"
#include "app/orders_actions.hpp"
#include "app/scope_settings_actions.hpp"
#include "app/settings_actions.hpp"
#include "app/terminal_settings_actions.hpp"
#include "app/workers_actions.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/navigation_visibility.hpp"

namespace velmora::app {
namespace {

void register_preferences_actions() {
  using namespace velmora::preferences;
  register_action_handler<SettingsEmptyInput, SettingsCapabilitiesOutput>(
      "settings/capabilities_read",
      [](HandlerContext& ctx, SettingsEmptyInput in) { return handler_output(capabilities_read(ctx.crud, in)); });
  register_action_handler<SettingsCapabilitiesUpdateInput, SettingsCapabilitiesOutput>(
      "settings/capabilities_update",
      [](HandlerContext& ctx, SettingsCapabilitiesUpdateInput in) -> Result<HandlerOutput<SettingsCapabilitiesOutput>> {
        // Without a signed-in session the error returns from here and the update is not called.
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        return handler_output(update_enabled_capabilities(ctx.crud, session->role, in));
      });
  register_action_handler<SettingsEmptyInput, NavigationVisibilityPayload>(
      "settings/navigation_read",
      [](HandlerContext& ctx, SettingsEmptyInput in) { return handler_output(read_navigation_visibility(ctx.crud, in)); });
  register_action_handler<UpdateNavigationVisibilityBody, NavigationVisibilityEntry>(
      "settings/navigation_update",
      [](HandlerContext& ctx, UpdateNavigationVisibilityBody in) -> Result<HandlerOutput<NavigationVisibilityEntry>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        return handler_output(update_navigation_visibility(ctx.crud, session->role, in));
      });
}

}  // namespace

// The result is that of the workers registration, which runs last, after the other seven groups.
TextResult<void> register_feature_actions() {
  register_settings_actions();
  register_terminal_settings_actions();
  register_preferences_actions();
  register_scope_settings_actions();
  register_clients_actions();
  register_catalog_actions();
  register_orders_actions();
  return register_workers_actions();
}

}  // namespace velmora::app
