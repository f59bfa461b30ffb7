#pragma once

// Key-value access to the three settings tables (global, store, terminal):
// one generic implementation over the table-access engine, addressed by a
// SettingOwner, with named entry points per scope. The tenant scope comes
// from the CrudContext; the location and terminal from the owner.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tables/crud_context.hpp"
#include "base/error.hpp"

namespace velmora {

// Settings of one scope, ordered by key (byte order).
using SettingMap = std::map<std::string, std::string, std::less<>>;

enum class SettingScope { Global, Store, Terminal };

// "global_settings", "store_settings", "terminal_settings".
std::string_view setting_table_name(SettingScope scope);
// "global", "store", "terminal".
std::string_view setting_scope_name(SettingScope scope);

// The rows of one scope: the location for store and terminal settings, the
// terminal for terminal settings; the other fields are ignored.
struct SettingOwner {
  SettingScope scope = SettingScope::Global;
  std::string location_name;
  std::string terminal_id;
};
SettingOwner global_setting_owner();
SettingOwner store_setting_owner(std::string location_name);
SettingOwner terminal_setting_owner(std::string location_name, std::string terminal_id);

// Every row of the owner as a map.
Result<SettingMap> load_settings(crud::CrudContext& ctx, const SettingOwner& owner);
// The value of one key, none without a row. A store setting not yet kept is
// read with every other setting of its store (load_settings).
Result<std::optional<std::string>> read_setting(crud::CrudContext& ctx, const SettingOwner& owner,
                                                std::string_view key);
// A new row; an existing row fails with the engine's constraint error.
// Inserts of one batch share `checked` (crud::ReferenceChecks).
Result<void> insert_setting(crud::CrudContext& ctx, const SettingOwner& owner, std::string_view key,
                            std::string_view value, crud::ReferenceChecks* checked = nullptr);
// insert_setting for many keys of one owner through one prepared statement.
class SettingInserter {
 public:
  SettingInserter(crud::CrudContext& ctx, SettingOwner owner, crud::ReferenceChecks* checked = nullptr);
  ~SettingInserter();
  SettingInserter(const SettingInserter&) = delete;
  SettingInserter& operator=(const SettingInserter&) = delete;
  Result<void> insert(std::string_view key, std::string_view value);

 private:
  struct Rows;
  SettingOwner owner_;
  std::unique_ptr<Rows> rows_;
};
// Updates the value of the row of the key; inserts it when there is none.
Result<void> save_setting(crud::CrudContext& ctx, const SettingOwner& owner, std::string_view key,
                          std::string_view value);

// Named entry points.
Result<SettingMap> load_global_settings(crud::CrudContext& ctx);
Result<SettingMap> load_store_settings(crud::CrudContext& ctx, std::string_view location_name);
Result<SettingMap> load_terminal_settings(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view terminal_id);
// The stored text, or RUNTIME_STATE_INVALID with detail "store_settings.{key} is required".
Result<std::string> require_store_setting(crud::CrudContext& ctx, std::string_view location_name,
                                          std::string_view key);
// The settings of the given keys at every location of the tenant, in one
// read: location name -> its rows of those keys.
using StoreSettingsByLocation = std::map<std::string, SettingMap, std::less<>>;
Result<StoreSettingsByLocation> load_store_settings_of_keys(crud::CrudContext& ctx,
                                                            std::span<const std::string_view> keys);
// The store setting `timezone` of the location, as require_store_setting.
Result<std::string> read_store_timezone(crud::CrudContext& ctx, std::string_view location_name);
Result<void> save_global_setting(crud::CrudContext& ctx, std::string_view key, std::string_view value);
Result<void> save_store_setting(crud::CrudContext& ctx, std::string_view location_name, std::string_view key,
                                std::string_view value);
Result<void> save_terminal_setting(crud::CrudContext& ctx, std::string_view location_name,
                                   std::string_view terminal_id, std::string_view key, std::string_view value);

// Pure helpers shared by the features' value checks.
using SettingPair = std::pair<std::string_view, std::string_view>;
// Copies of the pairs; of equal keys the later one wins.
SettingMap string_map_from_pairs(std::span<const SettingPair> pairs);
// The key's value, or "{key} is required".
TextResult<std::string> require_map_value(const SettingMap& map, std::string_view key);
// Trimmed, lower-cased "true" or "false"; else "{key} is invalid".
TextResult<std::string> parse_bool_setting(std::string_view key, std::string_view value);
// Trimmed text; "{key} is required" when nothing is left.
TextResult<std::string> require_non_empty_setting(std::string_view key, std::string_view value);

}  // namespace velmora


#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::settings_kv {

using SettingsMap = velmora::SettingMap;

// Canonical text of a setting value, or a failure text.
using Canonicalizer = std::function<TextResult<std::string>(std::string_view key, std::string_view value)>;

// Resolves one scope's stored values against its defaults, in ascending key
// order: each default must be canonical ("default {key} is not canonical");
// a stored value becomes its canonical text, or the default with a warning
// when refused; stored keys without a default are dropped. Each resolved pair
// goes to the sink; the first failure ends the loop.
TextResult<void> resolve_stored_settings(const SettingsMap& defaults, const SettingsMap& stored,
                                         const Canonicalizer& canonicalize,
                                         const std::function<void(std::string key, std::string value)>& sink);

// The resolved pairs as a map, or the failure text.
TextResult<SettingsMap> resolve_settings_with_defaults(const SettingsMap& defaults, const SettingsMap& stored,
                                                       const Canonicalizer& canonicalize);

}  // namespace velmora::settings_kv
