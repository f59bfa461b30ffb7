/*
 * Adapts settings actions to module functions by picking out the arguments each one needs: the
 * location name or the whole caller from the terminal context, or the certificate password and
 * data folder from the settings context. Nothing is checked or kept here, and results, errors
 * included, are returned as they come.
 */
#include "settings/settings_actions.hpp"

namespace velmora::settings {

Result<std::vector<LocationOutput>> locations_list(crud::CrudContext& ctx, const LocationsListInput& input) {
  // An absent active_only counts as false, so inactive locations are listed as well.
  return list_store_locations(ctx, input.active_only.value.value_or(false));
}

Result<std::vector<SettingsPrintTarget>> print_targets_list(crud::CrudContext& ctx, const TerminalContext& caller,
                                                            const SettingsEmptyInput&) {
  return list_print_targets(ctx, caller.location_name);
}

Result<TerminalSettingsResponse> terminal_settings_read(crud::CrudContext& ctx, const TerminalContext& caller,
                                                        const SettingsEmptyInput&) {
  return read_terminal_settings(ctx, caller);
}

Result<CardTerminalConfig> card_terminal_config_read(crud::CrudContext& ctx, const TerminalContext& caller,
                                                     const SettingsEmptyInput&) {
  return read_card_terminal_config(ctx, caller);
}

Result<StoreSettingsResponse> store_settings_read(crud::CrudContext& ctx, const TerminalContext& caller,
                                                  const SettingsEmptyInput&) {
  return read_store_settings(ctx, caller.location_name);
}

Result<void> store_settings_update(crud::CrudContext& ctx, const TerminalContext& caller,
                                   const StoreSettingsBody& body) {
  // The location written is the calling terminal's own, taken from its context and not from the
  // body.
  return update_store_settings(ctx, caller.location_name, body);
}

Result<GlobalSettingsResponse> global_settings_read(SettingsContext& ctx, const SettingsEmptyInput&) {
  return read_global_settings(ctx.crud, ctx.user_data_path, ctx.certificate_password);
}

Result<void> global_settings_update(SettingsContext& ctx, const GlobalSettingsBody& body) {
  // The password comes before the data folder here, the reverse of the read's order.
  return update_global_settings(ctx.crud, ctx.certificate_password, ctx.user_data_path, body);
}

}  // namespace velmora::settings
