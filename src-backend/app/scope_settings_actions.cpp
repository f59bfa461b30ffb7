/*
 * Registers the actions that read and update the settings of a store and the global ones. The
 * reads need no role here; the updates fetch the signed-in session and hand its role to the
 * settings functions along with the input. The store actions take their location from the caller's
 * context, so a request body does not choose which store is touched.
 */
#include "app/scope_settings_actions.hpp"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <variant>

#include "app/action_handlers.hpp"
#include "app/app_state.hpp"
#include "preferences/capabilities.hpp"
#include "settings/global_settings.hpp"
#include "settings/store_settings.hpp"

namespace velmora::app {
namespace {

using namespace velmora::settings;

// A copy of the held certificate password; none when its lock cannot be taken.
fiscal::HeldCertificatePassword held_certificate_password(const AppState& app) {
  // Locking a shared_mutex may throw std::system_error. That ends as "no password held" instead of
  // an exception leaving the handler.
  try {
    std::shared_lock lock(app.fiscal_certificate_password_lock);
    // The return value is copied before the lock is released, so the caller's copy does not change
    // when the password is replaced.
    return app.fiscal_certificate_password;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

void register_scope_settings_actions() {
  register_action_handler<preferences::SettingsEmptyInput, StoreSettingsResponse>(
      "settings/store_read", [](HandlerContext& ctx, preferences::SettingsEmptyInput) {
        return handler_output(read_store_settings(ctx.crud, caller_context(ctx.caller).location_name));
      });
  register_action_handler<StoreSettingsBody, std::monostate>(
      "settings/store_update",
      [](HandlerContext& ctx, StoreSettingsBody in) -> Result<HandlerOutput<std::monostate>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        VELMORA_TRY(update_store_settings(ctx.crud, session->role, caller_context(ctx.caller).location_name, in));
        return HandlerOutput<std::monostate>{};
      });
  register_action_handler<preferences::SettingsEmptyInput, GlobalSettingsResponse>(
      "settings/global_read", [](HandlerContext& ctx, preferences::SettingsEmptyInput) {
        return handler_output(read_global_settings(ctx.crud));
      });
  register_action_handler<GlobalSettingsBody, std::monostate>(
      "settings/global_update",
      [](HandlerContext& ctx, GlobalSettingsBody in) -> Result<HandlerOutput<std::monostate>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        // The password is copied out before the update begins, so its lock is not held during the
        // database work.
        VELMORA_TRY(update_global_settings(ctx.crud, session->role, held_certificate_password(ctx.app), in));
        return HandlerOutput<std::monostate>{};
      });
}

}  // namespace velmora::app
