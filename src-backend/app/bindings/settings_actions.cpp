/*
 * Ties the settings action names to their handler functions. For a call, the first lambda builds a
 * SettingsContext from the handler context, the handler works on it, and the second lambda turns
 * what the handler left there into after-commit effects. The unique violations of the settings
 * tables are registered in the same call.
 */
#include "app/bindings/settings_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/state/app_state_reads.hpp"
#include "settings/settings_actions.hpp"
#include "settings/settings_unique_violations.hpp"
#include "settings/terminals.hpp"

namespace velmora::app {

namespace s = velmora::settings;

void register_settings_actions() {
  ActionBinder<s::SettingsContext> bind(
      [](HandlerContext& hc) {
        // The certificate password and the data path come from the app state, so handlers get them
        // through the context and need no access to the app itself.
        return s::SettingsContext{hc.crud, held_certificate_password(hc.app), user_data_path(hc.app)};
      },
      [](s::SettingsContext& sc) {
        std::vector<AfterCommitEffect> effects;
        // Handlers that end no terminal leave the list empty and yield no effect. Otherwise one
        // effect carries the whole list, moved out of the context, together with the shop's
        // tax_id.
        if (!sc.ended_terminals.empty())
          effects.push_back(EndTerminalChannels{sc.crud.scope.tax_id, std::move(sc.ended_terminals)});
        return effects;
      });
  bind("locations/list", &s::locations_list);
  bind("locations/create", &s::create_store_location);
  bind("locations/update", &s::update_store_location);
  bind("terminals/list", &s::list_terminals);
  bind("terminals/create", &s::create_terminal);
  bind("terminals/update", &s::update_terminal);
  bind("terminals/unbind", &s::unbind_terminal);
  bind("terminals/delete", &s::delete_terminal);
  bind("settings/print_targets", &s::print_targets_list);
  bind("settings/terminal_read", &s::terminal_settings_read);
  bind("settings/terminal_update", &s::update_terminal_settings);
  bind("settings/terminal_copy", &s::copy_terminal_settings);
  bind("settings/card_terminal_read", &s::card_terminal_config_read);
  bind("settings/card_terminal_signing_key_update", &s::update_card_terminal_signing_key);
  bind("settings/store_read", &s::store_settings_read);
  bind("settings/store_update", &s::store_settings_update);
  bind("settings/global_read", &s::global_settings_read);
  bind("settings/global_update", &s::global_settings_update);
  db::register_unique_violations(s::kSettingsUniqueViolations);
}

}  // namespace velmora::app
