/*
 * Binds action names to handlers that read, update or copy terminal settings and that read the
 * card terminal's configuration or change its signing key. Each handler is thin: it takes the
 * caller's identity from the HandlerContext, hands it to a settings function with any input that
 * function needs, and wraps the outcome as handler output.
 */
#include "app/terminal_settings_actions.hpp"

#include <variant>

#include "app/action_handlers.hpp"
#include "preferences/capabilities.hpp"
#include "settings/card_terminal_settings.hpp"
#include "settings/terminal_settings.hpp"

namespace velmora::app {
namespace {

using namespace velmora::settings;
using preferences::SettingsEmptyInput;

}  // namespace

void register_terminal_settings_actions() {
  register_action_handler<SettingsEmptyInput, TerminalSettingsResponse>(
      "settings/terminal_read", [](HandlerContext& ctx, SettingsEmptyInput) {
        // The one action here that asks for no signed-in session: it works from the caller's
        // context and passes no role.
        return handler_output(read_terminal_settings(ctx.crud, caller_context(ctx.caller)));
      });
  register_action_handler<TerminalSettingsBody, std::monostate>(
      "settings/terminal_update",
      [](HandlerContext& ctx, TerminalSettingsBody in) -> Result<HandlerOutput<std::monostate>> {
        // Without a signed-in session the handler returns here, before the update is tried.
        // Context and role both come from the session, not from the input body.
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        VELMORA_TRY(update_terminal_settings(ctx.crud, session->context, session->role, in));
        return HandlerOutput<std::monostate>{};
      });
  register_action_handler<SettingsTerminalCopyInput, TerminalSettingsResponse>(
      "settings/terminal_copy",
      [](HandlerContext& ctx, SettingsTerminalCopyInput in) -> Result<HandlerOutput<TerminalSettingsResponse>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        return handler_output(copy_terminal_settings(ctx.crud, session->context, session->role, in));
      });
  register_action_handler<SettingsEmptyInput, CardTerminalConfig>(
      "settings/card_terminal_read",
      [](HandlerContext& ctx, SettingsEmptyInput) -> Result<HandlerOutput<CardTerminalConfig>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        return handler_output(read_card_terminal_config(ctx.crud, session->context, session->role));
      });
  register_action_handler<SettingsCardTerminalSigningKeyUpdateInput, std::monostate>(
      "settings/card_terminal_signing_key_update",
      [](HandlerContext& ctx, SettingsCardTerminalSigningKeyUpdateInput in) -> Result<HandlerOutput<std::monostate>> {
        VELMORA_ASSIGN_OR_RETURN(const WorkerSession* session, signed_in_session(ctx));
        // A failed update returns its error from this line; success carries no data, hence the
        // empty monostate output.
        VELMORA_TRY(update_card_terminal_signing_key(ctx.crud, session->context, session->role, in));
        return HandlerOutput<std::monostate>{};
      });
}

}  // namespace velmora::app
