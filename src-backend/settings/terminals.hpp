#pragma once

// Terminals of the tenant: list, create (with an id, an API key and its
// default settings), rename, unbind (new key, device forgotten) and delete
// (with its settings and printing). The host terminal is never unbound or
// deleted. API keys leave only in the answers of create and unbind.

#include <vector>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

struct SettingsContext;

TerminalRecord terminal_record(rows::terminals_Row row);
// The record without its API key (lists and answers to callers that may not see it).
TerminalRecord terminal_record_without_key(rows::terminals_Row row);

// The rows ordered by location name, then terminal id; no API key in them.
Result<std::vector<TerminalRecord>> list_terminals(crud::CrudContext& ctx, const TerminalsListInput& input);
Result<TerminalRecord> create_terminal(crud::CrudContext& ctx, const TerminalsCreateInput& input);
// Renames; the answer carries no API key.
Result<TerminalRecord> update_terminal(crud::CrudContext& ctx, const TerminalsUpdateInput& input);
// Unbind and delete note the terminal in `ended_terminals`: its old
// credentials no longer hold.
Result<TerminalRecord> unbind_terminal(SettingsContext& sc, const TerminalsUnbindInput& input);
Result<TerminalsDeleteOutput> delete_terminal(SettingsContext& sc, const TerminalsDeleteInput& input);

// Every terminal_settings row of the terminal.
Result<void> delete_terminal_settings(crud::CrudContext& ctx, std::string_view location_name,
                                      std::string_view terminal_id);

// ALREADY_EXISTS "device is already bound to another terminal" when a
// terminal other than `except_terminal_id` holds the device.
Result<void> ensure_device_unbound(crud::CrudContext& ctx, std::string_view device_uuid,
                                   std::string_view except_terminal_id);

}  // namespace velmora::settings
