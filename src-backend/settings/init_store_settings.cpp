#include "settings/init_store_settings.hpp"

namespace velmora::settings {

TextResult<SettingMap> validate_init_store_settings(const InitBody& body) {
  SettingMap patch;
  patch["store_region"] = body.store_region;
  patch["invoice_issuer_name"] = body.invoice_issuer_name;
  patch["invoice_issuer_address"] = body.invoice_issuer_address;
  patch["invoice_issuer_postal_code"] = body.invoice_issuer_postal_code;
  patch["invoice_issuer_city"] = body.invoice_issuer_city;
  return patch;
}

Result<void> apply_init_store_settings(crud::CrudContext& ctx, const db::TerminalContext& scope, SettingMap patch) {
  for (const auto& [key, value] : patch) VELMORA_TRY(save_store_setting(ctx, scope.location_name, key, value));
  return {};
}

}  // namespace velmora::settings
