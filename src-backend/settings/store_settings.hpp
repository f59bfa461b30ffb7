#pragma once

// The store settings of one location: the typed read, the conversion of a
// partial body into a checked patch, and the update with the rules that tie
// several keys together.

#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "shop/settings_kv.hpp"
#include "base/store_time.hpp"
#include "shop/worker_role.hpp"
#include "settings/scope_settings_records.hpp"

namespace velmora::settings {

// settings/store_read.
Result<StoreSettingsResponse> read_store_settings(crud::CrudContext& ctx, std::string_view location_name,
                                                  const UtcClock& clock = system_utc_clock());
// Member by member from the stored map; a missing key or a stored text that
// does not parse is RUNTIME_STATE_INVALID.
Result<StoreSettingsResponse> build_store_settings_response(crud::CrudContext& ctx, std::string_view location_name,
                                                            const SettingMap& stored, const UtcClock& clock);

// Each present member, in body order, through its owner's validator; the
// first refusal message ends the conversion.
TextResult<SettingMap> validate_store_settings_body(const StoreSettingsBody& body);

// The patch's value, else the stored one, else RUNTIME_STATE_INVALID "{key} is required".
Result<std::string> effective_store_setting(const SettingMap& patch, const SettingMap& stored, std::string_view key);

// The cross-key rules (tax rate among the rates, a changed series free in the
// tenant, fiscal requirements, the region's catalog language), then the write.
Result<void> apply_store_settings_patch(crud::CrudContext& ctx, std::string_view location_name, SettingMap patch);

// settings/store_update: the conversion (a refusal is INVALID_INPUT with its
// message) and the patch.
Result<void> update_store_settings(crud::CrudContext& ctx, std::string_view location_name,
                                   const StoreSettingsBody& body);

}  // namespace velmora::settings
