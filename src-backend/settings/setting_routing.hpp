#pragma once

// Routing of setting keys to the validator of the feature that owns them, and
// the patch writers of the three scopes. The key set and owner of every key
// come from the default tables (preferences/setting_defaults.hpp).

#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "shop/settings_kv.hpp"
#include "preferences/setting_defaults.hpp"

namespace velmora::settings {

using SettingValidatorFn = TextResult<std::string> (*)(std::string_view key, std::string_view text);

// The validator of a feature in a scope; none when it owns no key there.
SettingValidatorFn owner_setting_validator(SettingScope scope, preferences::SettingFeature owner);

// The owner's normalised text, or its message; a key outside the scope's key
// set (exact comparison) gives "unsupported {scope} setting: {key}".
TextResult<std::string> validate_setting_by_owner(SettingScope scope, std::string_view key, std::string_view text);
TextResult<std::string> validate_store_setting_by_owner(std::string_view key, std::string_view text);
TextResult<std::string> validate_global_setting_by_owner(std::string_view key, std::string_view text);
TextResult<std::string> validate_terminal_setting_by_owner(std::string_view key, std::string_view text);

// Saves every entry in ascending key order (update, insert when absent); the
// first key outside the scope's key set fails with INVALID_INPUT
// "unsupported {scope} setting: {key}" and entries before it stay written in
// the caller's transaction. Values are stored as given.
Result<void> write_settings_patch(crud::CrudContext& ctx, const SettingOwner& owner, const SettingMap& patch);
Result<void> write_store_settings_patch(crud::CrudContext& ctx, std::string_view location_name,
                                        const SettingMap& patch);
Result<void> write_global_settings_patch(crud::CrudContext& ctx, const SettingMap& patch);
Result<void> write_terminal_settings_patch(crud::CrudContext& ctx, std::string_view location_name,
                                           std::string_view terminal_id, const SettingMap& patch);

// Gated inserts: the same key-set check, then one new row (an existing row
// fails with the engine's constraint error).
Result<void> insert_store_setting_checked(crud::CrudContext& ctx, std::string_view location_name, std::string_view key,
                                          std::string_view value);
Result<void> insert_global_setting_checked(crud::CrudContext& ctx, std::string_view key, std::string_view value);
Result<void> insert_terminal_setting_checked(crud::CrudContext& ctx, std::string_view location_name,
                                             std::string_view terminal_id, std::string_view key,
                                             std::string_view value);

}  // namespace velmora::settings
