/*
 * Finds the validator for a setting key and writes settings to the store, global or terminal
 * scope. Validation takes two steps: the key's owner is looked up in the scope's default table,
 * then scope and owner together select a function from a constant table. The patch writers use
 * only the first step as a gate and hand the value on untouched, so normalising has to happen
 * before they are called. The functions named after a scope just fix that scope or build its
 * SettingOwner. Nothing is kept between calls, and writes go through the caller's CrudContext.
 */
#include "settings/setting_routing.hpp"

#include <fmt/format.h>

#include "catalog/catalog_settings.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "orders/model/orders_settings.hpp"
#include "open_orders/open_orders_settings.hpp"
#include "preferences/preference_validation.hpp"
#include "printing/printing_settings.hpp"

namespace velmora::settings {

namespace {

using preferences::SettingFeature;

// Scope and owner form the lookup key together, because one feature can have a different validator
// in each scope, as Fiscal and Printing do.
struct OwnerValidator {
  SettingScope scope;
  SettingFeature owner;
  SettingValidatorFn validate;
};

// A pair must appear only once, since the first match wins. A feature that gains keys in a new
// scope needs a row here too; without it those keys pass the patch writers' gate but validation
// refuses them as unsupported.
constexpr OwnerValidator kOwnerValidators[] = {
    {SettingScope::Store, SettingFeature::Settings, preferences::validate_store_setting_value},
    {SettingScope::Store, SettingFeature::Fiscal, fiscal::validate_fiscal_store_setting},
    {SettingScope::Store, SettingFeature::Orders, orders::validate_orders_store_setting},
    {SettingScope::Store, SettingFeature::Printing, printing::validate_printing_store_setting},
    {SettingScope::Store, SettingFeature::Catalog, catalog::validate_catalog_store_setting},
    {SettingScope::Store, SettingFeature::OpenOrders, open_orders::parse_open_orders_setting},
    {SettingScope::Global, SettingFeature::Settings, preferences::validate_global_setting_value},
    {SettingScope::Global, SettingFeature::Fiscal, fiscal::validate_fiscal_global_setting},
    {SettingScope::Terminal, SettingFeature::Settings, preferences::validate_terminal_setting_value},
    {SettingScope::Terminal, SettingFeature::Printing, printing::validate_printing_terminal_setting},
};

std::string unsupported(SettingScope scope, std::string_view key) {
  return fmt::format("unsupported {} setting: {}", setting_scope_name(scope), key);
}

}  // namespace

// Null is an ordinary result, for example for Global with Orders, so test the pointer before
// calling it.
SettingValidatorFn owner_setting_validator(SettingScope scope, SettingFeature owner) {
  for (const auto& entry : kOwnerValidators) {
    if (entry.scope == scope && entry.owner == owner) return entry.validate;
  }
  return nullptr;
}

// A key without an owner and an owner without a validator end in the same refusal. Global
// "tax_rate" has no owner, so validate stays null and the message is "unsupported global setting:
// tax_rate".
TextResult<std::string> validate_setting_by_owner(SettingScope scope, std::string_view key, std::string_view text) {
  auto owner = preferences::setting_key_owner(scope, key);
  SettingValidatorFn validate = owner ? owner_setting_validator(scope, *owner) : nullptr;
  if (!validate) return Failure{unsupported(scope, key)};
  return validate(key, text);
}

TextResult<std::string> validate_store_setting_by_owner(std::string_view key, std::string_view text) {
  return validate_setting_by_owner(SettingScope::Store, key, text);
}

TextResult<std::string> validate_global_setting_by_owner(std::string_view key, std::string_view text) {
  return validate_setting_by_owner(SettingScope::Global, key, text);
}

TextResult<std::string> validate_terminal_setting_by_owner(std::string_view key, std::string_view text) {
  return validate_setting_by_owner(SettingScope::Terminal, key, text);
}

// Each key is checked just before its own save, not all of them up front. A failed save also ends
// the loop, so on any error the caller has to undo the entries already written.
Result<void> write_settings_patch(crud::CrudContext& ctx, const SettingOwner& owner, const SettingMap& patch) {
  for (const auto& [key, value] : patch) {
    if (!preferences::setting_key_owner(owner.scope, key))
      return new_app_error(errc::INVALID_INPUT, unsupported(owner.scope, key));
    VELMORA_TRY(save_setting(ctx, owner, key, value));
  }
  return {};
}

Result<void> write_store_settings_patch(crud::CrudContext& ctx, std::string_view location_name,
                                        const SettingMap& patch) {
  return write_settings_patch(ctx, store_setting_owner(std::string(location_name)), patch);
}

Result<void> write_global_settings_patch(crud::CrudContext& ctx, const SettingMap& patch) {
  return write_settings_patch(ctx, global_setting_owner(), patch);
}

Result<void> write_terminal_settings_patch(crud::CrudContext& ctx, std::string_view location_name,
                                           std::string_view terminal_id, const SettingMap& patch) {
  return write_settings_patch(ctx, terminal_setting_owner(std::string(location_name), std::string(terminal_id)),
                              patch);
}

// Unlike the patch writers, the gated inserts never update a row that is already there.
Result<void> insert_store_setting_checked(crud::CrudContext& ctx, std::string_view location_name, std::string_view key,
                                          std::string_view value) {
  return preferences::insert_setting_checked(ctx, store_setting_owner(std::string(location_name)), key, value);
}

Result<void> insert_global_setting_checked(crud::CrudContext& ctx, std::string_view key, std::string_view value) {
  return preferences::insert_setting_checked(ctx, global_setting_owner(), key, value);
}

Result<void> insert_terminal_setting_checked(crud::CrudContext& ctx, std::string_view location_name,
                                             std::string_view terminal_id, std::string_view key,
                                             std::string_view value) {
  return preferences::insert_setting_checked(
      ctx, terminal_setting_owner(std::string(location_name), std::string(terminal_id)), key, value);
}

}  // namespace velmora::settings
