#pragma once

// The tenant's global settings: the typed read with the certificate state and
// the fiscal software identity, the conversion of a partial body into a
// checked patch, and the update that checks the fiscal configuration that
// would be in force after it.

#include <filesystem>
#include <string>
#include <string_view>

#include "fiscal/fiscal_setting_checks.hpp"
#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "shop/settings_kv.hpp"
#include "base/store_time.hpp"
#include "shop/worker_role.hpp"
#include "settings/scope_settings_records.hpp"

namespace velmora::settings {

// settings/global_read; the certificate's state, holder, dates and
// thumbprint are those of the file in force in the data folder the backend
// serves, opened with the held password (read_fiscal_certificate_state).
Result<GlobalSettingsResponse> read_global_settings(crud::CrudContext& ctx,
                                                    const std::filesystem::path& user_data_path,
                                                    const fiscal::HeldCertificatePassword& certificate_password,
                                                    const UtcClock& clock = system_utc_clock());
// Member by member from the stored map, the certificate's members from the
// file in force when it opens; RUNTIME_STATE_INVALID for a missing key, a
// stored choice outside its set or an unparsable certificate end.
Result<GlobalSettingsResponse> build_global_settings_response(const SettingMap& stored, const UtcClock& clock,
                                                              const std::filesystem::path& user_data_path,
                                                              const fiscal::HeldCertificatePassword& certificate_password,
                                                              std::string_view tenant_tax_id);

// Each present member, in body order, through its owner's validator. The
// first refusal message ends the conversion.
TextResult<SettingMap> validate_global_settings_body(const GlobalSettingsBody& body);

// The patch's value, else the tenant's stored row, else RUNTIME_STATE_INVALID
// "global_settings.{key} is required".
Result<std::string> effective_global_setting(const SettingMap& patch, crud::CrudContext& ctx, std::string_view key);

// settings/global_update: the conversion; the certificate data members, which
// only the certificate import writes, accepted only as the stored values and
// then not written ("{key} is written only by the fiscal certificate import"
// otherwise); the fiscal rules for the provider
// in force after the update (with the held certificate password, the
// tenant's tax id and the certificate file in force in the data folder),
// then the write.
Result<void> update_global_settings(crud::CrudContext& ctx, const fiscal::HeldCertificatePassword& certificate_password,
                                    const std::filesystem::path& user_data_path, const GlobalSettingsBody& body);

}  // namespace velmora::settings
