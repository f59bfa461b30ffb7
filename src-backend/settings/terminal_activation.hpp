#pragma once

// Terminal activation: a device presents a terminal's API key and takes the
// terminal; its language becomes the terminal's setting. Runs inside a write
// transaction on the host's connection.

#include <string>

#include "base/error.hpp"
#include "database/sqlite.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

// INVALID_INPUT "API Key 参数无效" for a blank key or device.
Result<TerminalActivateBody> normalize_activation_body(TerminalActivateBody body);

// Finds the terminal by its key (API_KEY_INVALID otherwise), refuses a
// terminal bound to another device (FORBIDDEN "该终端已绑定其他设备") and a
// device bound to another terminal (ALREADY_EXISTS), binds the device, writes
// the language and answers the terminal's identity with the key.
Result<TerminalActivationData> activate_terminal(db::Connection& conn, const TerminalActivateBody& body,
                                                 const std::string& app_version);

}  // namespace velmora::settings
