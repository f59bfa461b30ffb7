#pragma once

// Entry points of the settings actions whose module functions take other
// arguments than the action's input: each adapts in a line or two. The
// other settings actions bind their module functions directly.

#include <filesystem>
#include <vector>

#include "database/terminal_context.hpp"
#include "fiscal/fiscal_setting_checks.hpp"
#include "preferences/capabilities.hpp"
#include "settings/card_terminal_settings.hpp"
#include "settings/global_settings.hpp"
#include "settings/locations.hpp"
#include "settings/print_targets.hpp"
#include "settings/store_settings.hpp"
#include "settings/terminal_settings.hpp"

namespace velmora::settings {

using preferences::SettingsEmptyInput;

// What the global settings read and update need besides the engine context.
struct SettingsContext {
  crud::CrudContext& crud;
  fiscal::HeldCertificatePassword certificate_password;
  // The data folder the backend serves: its installed certificate is the one in force.
  std::filesystem::path user_data_path = {};
  // Terminals of the tenant whose credentials the write ended (deleted, new
  // key): their open channels close once it commits.
  std::vector<std::string> ended_terminals = {};
};

Result<std::vector<LocationOutput>> locations_list(crud::CrudContext& ctx, const LocationsListInput& input);
Result<std::vector<SettingsPrintTarget>> print_targets_list(crud::CrudContext& ctx, const TerminalContext& caller,
                                                            const SettingsEmptyInput& input);
Result<TerminalSettingsResponse> terminal_settings_read(crud::CrudContext& ctx, const TerminalContext& caller,
                                                        const SettingsEmptyInput& input);
Result<CardTerminalConfig> card_terminal_config_read(crud::CrudContext& ctx, const TerminalContext& caller,
                                                     const SettingsEmptyInput& input);
Result<StoreSettingsResponse> store_settings_read(crud::CrudContext& ctx, const TerminalContext& caller,
                                                  const SettingsEmptyInput& input);
Result<void> store_settings_update(crud::CrudContext& ctx, const TerminalContext& caller,
                                   const StoreSettingsBody& body);
Result<GlobalSettingsResponse> global_settings_read(SettingsContext& ctx, const SettingsEmptyInput& input);
Result<void> global_settings_update(SettingsContext& ctx, const GlobalSettingsBody& body);

}  // namespace velmora::settings
