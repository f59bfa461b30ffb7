/*
 * Reads a location's store settings into a typed response and applies partial updates to them. An
 * update turns the body into a patch of validated texts, loads the stored map, runs the cross-key
 * checks over patch and stored values together, and writes last, so a refused check ends the
 * update before the write. The checks take a patched key's new text and fall back to the stored
 * one. On the way the patch can gain or change one key, when the region's language has to join the
 * catalog languages.
 */
#include "settings/store_settings.hpp"

#include "fiscal/fiscal_setting_checks.hpp"
#include "fiscal/fiscal_settings.hpp"
#include "orders/model/invoice_series.hpp"
#include "open_orders/ticket_dates.hpp"
#include "settings/setting_record_mapping.hpp"
#include "settings/setting_routing.hpp"

namespace velmora::settings {
namespace {

// The language the store's region needs in its catalog languages.
std::string_view region_catalog_language(std::string_view region) { return region == "IT" ? "it" : "es"; }

// Compares whole comma-separated items, so "es" is not found inside "test,it". Items are not
// trimmed: in "it, es" the second item is " es" and does not match.
bool lists_language(std::string_view languages, std::string_view language) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = languages.find(',', start);
    // For "it,es" the first pass takes two characters from 0, "it"; the second starts at 3, finds
    // no comma and takes the rest, "es".
    if (languages.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == language)
      return true;
    if (comma == std::string_view::npos) return false;
    // After a trailing comma start equals the size, which substr still accepts and answers with an
    // empty item.
    start = comma + 1;
  }
}

// Both values are the effective ones, so a patch that replaces just the list is still held against
// the stored rate, and a new rate against the stored list.
Result<void> check_tax_rates(const SettingMap& patch, const SettingMap& stored) {
  VELMORA_ASSIGN_OR_RETURN(auto rate, effective_store_setting(patch, stored, "tax_rate"));
  VELMORA_ASSIGN_OR_RETURN(auto rates_text, effective_store_setting(patch, stored, "tax_rates"));
  auto rates = json::decode_text<std::vector<std::string>>(rates_text);
  if (!rates) return invalid_input("tax_rates must be a string array");
  auto included = fiscal::check_tax_rate_in_rates(rate, *rates);
  if (!included) return invalid_input(std::move(included).error());
  return {};
}

Result<void> check_invoice_series(crud::CrudContext& ctx, std::string_view location_name, const SettingMap& patch,
                                  const SettingMap& stored) {
  VELMORA_ASSIGN_OR_RETURN(auto stored_series, read_setting_text(stored, "invoice_series"));
  auto wanted = patch.find("invoice_series");
  // Sending back the stored series unchanged skips the lookup; a client may therefore return the
  // whole form without its own series being questioned.
  if (wanted != patch.end() && wanted->second != stored_series) {
    VELMORA_TRY(orders::ensure_invoice_series_free(ctx, location_name, wanted->second));
  }
  return {};
}

Result<void> check_fiscal_requirements(crud::CrudContext& ctx, const SettingMap& patch, const SettingMap& stored) {
  VELMORA_ASSIGN_OR_RETURN(auto mode, fiscal::read_fiscal_mode(ctx));
  // Without a fiscal mode none of the requirements below apply.
  if (!mode) return {};
  // The issuer name is checked even if the patch leaves it out, so an unrelated change is refused
  // while the stored name does not meet the requirement.
  VELMORA_ASSIGN_OR_RETURN(auto issuer, effective_store_setting(patch, stored, "invoice_issuer_name"));
  VELMORA_TRY(fiscal::require_fiscal_issuer_name(issuer));
  auto series = patch.find("invoice_series");
  // The series is checked only when the patch carries one; a stored series is not examined again
  // here.
  if (fiscal::is_ticketbai_provider(mode->provider) && series != patch.end()) {
    VELMORA_TRY(fiscal::check_ticketbai_invoice_series(series->second));
  }
  return {};
}

// Adds the region's language to the effective catalog languages when missing.
Result<void> add_region_catalog_language(SettingMap& patch, const SettingMap& stored) {
  // Region and languages may each come from the patch or the store. With region "IT" and languages
  // "es" the patch ends up with "es,it"; with "es,it" already there it stays untouched.
  VELMORA_ASSIGN_OR_RETURN(auto region, effective_store_setting(patch, stored, "store_region"));
  VELMORA_ASSIGN_OR_RETURN(auto languages, effective_store_setting(patch, stored, "catalog_languages"));
  const std::string_view language = region_catalog_language(region);
  if (lists_language(languages, language)) return {};
  auto checked = validate_store_setting_by_owner("catalog_languages", languages + "," + std::string(language));
  if (!checked) return invalid_input(std::move(checked).error());
  // The validator's returned text is stored, not the joined one. insert_or_assign is needed
  // because the patch may already hold this key, and a plain insert would keep the shorter list.
  patch.insert_or_assign("catalog_languages", std::move(*checked));
  return {};
}

}  // namespace

Result<StoreSettingsResponse> read_store_settings(crud::CrudContext& ctx, std::string_view location_name,
                                                  const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, load_store_settings(ctx, location_name));
  return build_store_settings_response(ctx, location_name, stored, clock);
}

Result<StoreSettingsResponse> build_store_settings_response(crud::CrudContext& ctx, std::string_view location_name,
                                                            const SettingMap& stored, const UtcClock& clock) {
  StoreSettingsResponse out;
  VELMORA_TRY(fill_from_settings(stored, out, {}));
  // The restart date does not come from the settings map; it is read for the location with the
  // given clock, so it is filled in separately.
  VELMORA_ASSIGN_OR_RETURN(out.ticket_number_restart_date,
                           open_orders::read_ticket_number_restart_date(ctx, location_name, clock));
  return out;
}

TextResult<SettingMap> validate_store_settings_body(const StoreSettingsBody& body) {
  return settings_body_patch(body, &validate_store_setting_by_owner);
}

Result<std::string> effective_store_setting(const SettingMap& patch, const SettingMap& stored, std::string_view key) {
  // Presence in the patch decides, not the content of the text.
  if (auto it = patch.find(key); it != patch.end()) return it->second;
  return read_setting_text(stored, key);
}

Result<void> apply_store_settings_patch(crud::CrudContext& ctx, std::string_view location_name, SettingMap patch) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, load_store_settings(ctx, location_name));
  VELMORA_TRY(check_tax_rates(patch, stored));
  VELMORA_TRY(check_invoice_series(ctx, location_name, patch, stored));
  VELMORA_TRY(check_fiscal_requirements(ctx, patch, stored));
  // Has to run before the write because it edits the patch, which is why the patch is taken by
  // value.
  VELMORA_TRY(add_region_catalog_language(patch, stored));
  return write_store_settings_patch(ctx, location_name, patch);
}

Result<void> update_store_settings(crud::CrudContext& ctx, std::string_view location_name,
                                   const StoreSettingsBody& body) {
  auto patch = validate_store_settings_body(body);
  // The conversion fails with a bare message, so the error code is attached here.
  if (!patch) return invalid_input(std::move(patch).error());
  return apply_store_settings_patch(ctx, location_name, std::move(*patch));
}

}  // namespace velmora::settings
