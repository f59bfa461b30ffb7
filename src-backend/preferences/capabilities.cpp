/*
 * Reads, checks and saves the list of enabled capabilities, and refuses work whose capability is
 * off. The gate and the read action both go through read_enabled_capabilities, so a missing or
 * broken setting stops them alike.
 */
#include "preferences/capabilities.hpp"

#include "shop/settings_kv.hpp"
#include "preferences/capability_rules.hpp"

namespace velmora::preferences {

Result<std::vector<std::string>> read_enabled_capabilities(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, read_setting(ctx, global_setting_owner(), kEnabledCapabilitiesKey));
  // The check depends on the stored text alone: the last valid text this
  // thread checked answers its keys again.
  thread_local std::optional<std::string> last_text;
  thread_local std::vector<std::string> last_keys;
  // The setting is still read on each call, so a changed text misses the cache and is checked. A
  // missing value skips the cache and goes to validation.
  if (stored && last_text == *stored) return last_keys;
  std::optional<std::string_view> value;
  if (stored) value = *stored;
  auto keys = validate_stored_enabled_capabilities(value);
  if (!keys) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(keys).error());
  // Reached after validation passed, so a broken text is never remembered.
  if (stored) {
    last_text = *stored;
    last_keys = *keys;
  }
  return std::move(*keys);
}

Result<void> require_capability(crud::CrudContext& ctx, std::string_view key) {
  VELMORA_ASSIGN_OR_RETURN(auto enabled, read_enabled_capabilities(ctx));
  return ensure_capability_enabled(enabled, key);
}

Result<SettingsCapabilitiesOutput> capabilities_read(crud::CrudContext& ctx, const SettingsEmptyInput&) {
  VELMORA_ASSIGN_OR_RETURN(auto keys, read_enabled_capabilities(ctx));
  return SettingsCapabilitiesOutput{std::move(keys)};
}

Result<SettingsCapabilitiesOutput> update_enabled_capabilities(crud::CrudContext& ctx,
                                                               const SettingsCapabilitiesUpdateInput& input) {
  auto parsed = parse_enabled_capabilities(capability_keys_json(input.enabled_capabilities));
  // The same kind of rule message is the caller's mistake here, and nothing has been saved yet.
  if (!parsed) return new_app_error(errc::INVALID_INPUT, std::move(parsed).error());
  VELMORA_TRY(save_global_setting(ctx, kEnabledCapabilitiesKey, parsed->canonical_text));
  return SettingsCapabilitiesOutput{std::move(parsed->keys)};
}

}  // namespace velmora::preferences
