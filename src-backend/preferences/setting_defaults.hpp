#pragma once

// Default value of every setting key, per scope, held as one data table with
// the owning feature of each key; the keys of a scope's table are its key set.
// Seeding of a new shop, location and terminal from these defaults.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "shop/settings_kv.hpp"
#include "preferences/enumerations.hpp"

namespace velmora::preferences {

// The features that own setting keys, in the merge order of the scopes.
enum class SettingFeature { Fiscal, Orders, Settings, Printing, Catalog, OpenOrders };
std::string_view setting_feature_name(SettingFeature feature);

struct SettingDefault {
  std::string_view key;
  std::string_view value;
  SettingFeature owner;
};

// 22 store, 15 global and 48 terminal defaults, grouped by owner in merge order.
std::span<const SettingDefault> setting_default_table(SettingScope scope);
// The owning feature of a key of the scope, none for a key outside the key set.
std::optional<SettingFeature> setting_key_owner(SettingScope scope, std::string_view key);

// One feature's table of a scope as a map (empty when it owns no key there).
SettingMap feature_setting_defaults(SettingScope scope, SettingFeature feature);

// The scope's defaults, merged in owner order. The store map's shop_name is the
// given name; the global map's enabled_capabilities the store type's default
// list, or that function's message.
SettingMap collect_store_setting_defaults(std::string_view shop_name);
TextResult<SettingMap> collect_global_setting_defaults(std::string_view store_type);
SettingMap collect_terminal_setting_defaults();

// INVALID_INPUT "unsupported {scope} setting: {key}" for a key outside the
// scope's key set; then a new row.
Result<void> insert_setting_checked(crud::CrudContext& ctx, const SettingOwner& owner, std::string_view key,
                                    std::string_view value);

Result<void> seed_global_setting_defaults(crud::CrudContext& ctx, std::string_view store_type);
// The location's store defaults with the given invoice series (the orders
// feature picks a free one).
Result<void> seed_location_setting_defaults(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view shop_name, std::string_view invoice_series);
Result<void> seed_terminal_setting_defaults(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view terminal_id);
// The same, taking the terminal rows `checked` knows (the caller's new row) as verified.
Result<void> seed_terminal_setting_defaults(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view terminal_id, crud::ReferenceChecks& checked);

Result<void> save_invitation_code(crud::CrudContext& ctx, std::string_view code);
// The terminal setting "language" of the context's terminal.
Result<void> write_terminal_language(crud::CrudContext& ctx, UiLanguage language);

}  // namespace velmora::preferences
