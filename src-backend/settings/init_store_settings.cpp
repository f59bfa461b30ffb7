/*
 * Turns five texts of the initialisation body into a setting patch and later hands that patch to
 * the store settings update. Validation takes no database context, so it can run before anything
 * is written.
 */
#include "settings/init_store_settings.hpp"

#include <array>
#include <utility>

#include "settings/setting_routing.hpp"
#include "settings/store_settings.hpp"

namespace velmora::settings {

TextResult<SettingMap> validate_init_store_settings(const InitBody& body) {
  const std::array<std::pair<std::string_view, const std::string*>, 5> given = {{
      {"store_region", &body.store_region},
      {"invoice_issuer_name", &body.invoice_issuer_name},
      {"invoice_issuer_address", &body.invoice_issuer_address},
      {"invoice_issuer_postal_code", &body.invoice_issuer_postal_code},
      {"invoice_issuer_city", &body.invoice_issuer_city},
  }};
  SettingMap patch;
  // Array order decides which refusal is reported: when both the region and the city are refused,
  // the caller gets the region's text.
  for (const auto& [key, value] : given) {
    VELMORA_ASSIGN_OR_RETURN(auto normalised, validate_store_setting_by_owner(key, *value));
    patch.insert_or_assign(std::string(key), std::move(normalised));
  }
  return patch;
}

Result<void> apply_init_store_settings(crud::CrudContext& ctx, const db::TerminalContext& scope, SettingMap patch) {
  return apply_store_settings_patch(ctx, scope.location_name, std::move(patch));
}

}  // namespace velmora::settings
