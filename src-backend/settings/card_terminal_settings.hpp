#pragma once

// The calling terminal's card-terminal configuration: its completeness rule,
// the read that hands the configuration (signing key included) to the desktop
// shell, and the signing key's own write. The key is never logged.

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "shop/settings_kv.hpp"
#include "shop/worker_role.hpp"
#include "settings/terminal_settings_records.hpp"

namespace velmora::settings {

// Whenever the card terminal in force after the patch is not "off": the
// merchant code, the terminal number and the signing key must be non-empty
// once the patch is laid over the stored rows (CARD_TERMINAL_NOT_CONFIGURED); a missing row is RUNTIME_STATE_INVALID.
Result<void> check_card_terminal_complete(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                          const SettingMap& patch);

// The configuration of the calling terminal, signing key included (the
// action table lets only roles allowed on the settings page read it).
Result<CardTerminalConfig> read_card_terminal_config(crud::CrudContext& ctx, const db::TerminalContext& terminal);

// A signing key is a short Base64 text; longer ones are refused.
inline constexpr std::size_t kSigningKeyMaxLength = 256;

// Stores the key as received (the empty text clears it); INVALID_INPUT
// "signing_key is too long" beyond kSigningKeyMaxLength.
Result<void> update_card_terminal_signing_key(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                              const SettingsCardTerminalSigningKeyUpdateInput& input);

}  // namespace velmora::settings
