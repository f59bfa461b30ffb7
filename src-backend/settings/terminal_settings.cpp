/*
 * Turns a terminal's stored setting texts into a typed reply and writes changes back as one patch.
 * An update trims printer names, validates the body, checks the card terminal, resolves printers
 * and then writes, so each stage can refuse before the terminal's settings change. A copy
 * validates the source terminal's rows first, then sends the selected ones through the same patch
 * writer and answers with a fresh read. The settings live in the database behind the context, and
 * nothing is cached here except a list of keys.
 */
#include "settings/terminal_settings.hpp"

#include <utility>
#include <vector>

#include "tables/rows/terminals.hpp"
#include "shop/settings_tables.hpp"
#include "base/text.hpp"
#include "settings/card_terminal_settings.hpp"
#include "settings/setting_record_mapping.hpp"
#include "settings/setting_routing.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {
namespace {

// The present printer members paired with the keys their choice is stored under.
std::vector<printing::KeyedPrinterSelection> printer_choices(const TerminalSettingsBody& body) {
  // The order receipt, invoice, label decides which refusal answers when several choices are bad.
  // Absent and null members are skipped, so their stored printer stays.
  std::vector<printing::KeyedPrinterSelection> out;
  auto add = [&](std::string_view key, const auto& member) {
    if (member->value) out.emplace_back(std::string(key), *member->value);
  };
  add("receipt_printer_id", body.receipt_printer);
  add("invoice_printer_id", body.invoice_printer);
  add("label_printer_id", body.label_printer);
  return out;
}

}  // namespace

TextResult<SettingMap> validate_terminal_settings_body(const TerminalSettingsBody& body) {
  return settings_body_patch(body, &validate_terminal_setting_by_owner);
}

Result<void> update_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                      const TerminalSettingsBody& body) {
  // Runs before the body check, so a blank system printer name is reported even when home_columns
  // is bad too.
  VELMORA_ASSIGN_OR_RETURN(auto choices, printing::trim_system_printer_names(printer_choices(body)));
  auto patch = validate_terminal_settings_body(body);
  if (!patch) return new_app_error(errc::INVALID_INPUT, std::move(patch).error());
  // Takes the patch as well as the context because completeness depends on new and stored values
  // together.
  VELMORA_TRY(check_card_terminal_complete(ctx, terminal, *patch));
  // Comes after the other checks because resolving an unknown system printer name can add a
  // printer row.
  VELMORA_ASSIGN_OR_RETURN(auto printers, printing::resolve_printer_selections(ctx, terminal, choices));
  for (auto& [key, id] : printers) patch->insert_or_assign(key, std::move(id));
  return write_terminal_settings_patch(ctx, terminal.location_name, terminal.terminal_id, *patch);
}

Result<bool> is_signing_key_saved(const SettingMap& settings) {
  VELMORA_ASSIGN_OR_RETURN(std::string key, read_setting_text(settings, "redsys_tpvpc_signing_key"));
  return !key.empty();
}

Result<TerminalSettingsResponse> build_terminal_settings_response(const SettingMap& settings) {
  TerminalSettingsResponse out;
  VELMORA_TRY(fill_from_settings(settings, out, {}));
  VELMORA_ASSIGN_OR_RETURN(out.redsys_tpvpc_signing_key_saved, is_signing_key_saved(settings));
  return out;
}

Result<TerminalSettingsResponse> read_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal) {
  VELMORA_ASSIGN_OR_RETURN(auto settings, load_terminal_settings(ctx, terminal.location_name, terminal.terminal_id));
  return build_terminal_settings_response(settings);
}

Result<TerminalSettingsResponse> copy_terminal_settings(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                        const SettingsTerminalCopyInput& input) {
  const std::string source_id(trim_white_space(input.source_terminal_id));
  if (source_id.empty() || source_id == terminal.terminal_id) {
    return new_app_error(errc::INVALID_INPUT, "source terminal is invalid");
  }
  // The key uses the caller's location, so a terminal of another location is answered as not
  // existing.
  VELMORA_ASSIGN_OR_RETURN(auto source,
                           rows::get_terminals_row(ctx, rows::terminals_Key{terminal.location_name, source_id}));
  if (!source || !source->is_active) return new_app_error(errc::NOT_FOUND, "source terminal does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto settings, load_terminal_settings(ctx, terminal.location_name, source_id));
  // The reply is discarded; building it refuses a source with missing or unparsable values before
  // anything is written.
  VELMORA_TRY(build_terminal_settings_response(settings));
  static const std::vector<std::string> reply_keys = stored_member_keys<TerminalSettingsResponse>();
  auto copied = select_terminal_copy_settings(reply_keys, settings);
  if (!copied) return stored_setting_error(std::move(copied).error());
  // Moves the selected pairs out of copied, which must not be read afterwards.
  SettingMap patch(std::make_move_iterator(copied->begin()), std::make_move_iterator(copied->end()));
  VELMORA_TRY(write_terminal_settings_patch(ctx, terminal.location_name, terminal.terminal_id, patch));
  return read_terminal_settings(ctx, terminal);
}

}  // namespace velmora::settings
