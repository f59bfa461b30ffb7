#pragma once

// The calling terminal's settings: the typed read, the partial update with
// its printer choices, and the copy of another terminal's shareable settings.
// Every operation works on the calling terminal only.

#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "shop/settings_kv.hpp"
#include "shop/worker_role.hpp"
#include "settings/terminal_settings_records.hpp"

namespace velmora::settings {

// The body's text and list members, in declaration order, checked by the
// owners of their keys: the patch of stored texts, or the first refusal.
TextResult<SettingMap> validate_terminal_settings_body(const TerminalSettingsBody& body);

// settings/terminal_update: checks the body, the card-terminal completeness
// and the printer choices, then writes the patch in key order. Nothing is
// written on a refusal.
Result<void> update_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                      const TerminalSettingsBody& body);

// The typed settings of one terminal's rows; a missing or unparsable value is
// RUNTIME_STATE_INVALID.
Result<TerminalSettingsResponse> build_terminal_settings_response(const SettingMap& settings);
// True when the stored signing key has at least one byte.
Result<bool> is_signing_key_saved(const SettingMap& settings);

Result<TerminalSettingsResponse> read_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal);

// settings/terminal_copy: copies the settings that are not bound to a device
// from another active terminal of the same location, then answers the
// caller's settings.
Result<TerminalSettingsResponse> copy_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                        const SettingsTerminalCopyInput& input);

}  // namespace velmora::settings
