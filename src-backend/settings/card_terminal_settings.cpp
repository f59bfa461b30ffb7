/*
 * Guards and serves one terminal's card-terminal settings. The completeness check lays a patch
 * over the stored rows and judges the result, so a change is measured by the state it would leave
 * behind. The signing key's write validates the key, runs that check with a one-entry patch, and
 * saves last. The read builds the configuration from the stored rows alone and does not apply the
 * check.
 */
#include "settings/card_terminal_settings.hpp"

#include <array>
#include <optional>

#include "base/text.hpp"
#include "preferences/preference_validation.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {
namespace {

constexpr std::string_view kCardTerminalKey = "card_terminal";
constexpr std::string_view kSigningKey = "redsys_tpvpc_signing_key";
constexpr std::string_view kCardTerminalOff = "off";

// The values a switched-on card terminal cannot do without.
constexpr std::array<std::string_view, 3> kRequiredWhenOn{"redsys_tpvpc_merchant_code", "redsys_tpvpc_terminal",
                                                          "redsys_tpvpc_signing_key"};

// Settings rows hold text, so an unset optional value is stored as "" and handed out as null.
std::optional<std::string> text_or_null(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<void> check_card_terminal_complete(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                          const SettingMap& patch) {
  auto card_terminal = patch.find(kCardTerminalKey);
  // A patch that switches the terminal off is accepted without reading the stored rows, even if
  // the required values are empty.
  if (card_terminal != patch.end() && card_terminal->second == kCardTerminalOff) return {};
  VELMORA_ASSIGN_OR_RETURN(SettingMap effective,
                           load_terminal_settings(ctx, terminal.location_name, terminal.terminal_id));
  // Patch values win over stored ones. With "off" stored and a patch that switches the terminal
  // on, the stored merchant code, terminal and key are what the loop below tests.
  for (const auto& [key, value] : patch) effective.insert_or_assign(key, value);
  VELMORA_ASSIGN_OR_RETURN(std::string in_force, read_setting_text(effective, kCardTerminalKey));
  if (in_force == kCardTerminalOff) return {};
  for (std::string_view key : kRequiredWhenOn) {
    VELMORA_ASSIGN_OR_RETURN(std::string value, read_setting_text(effective, key));
    if (value.empty()) {
      return new_app_error(errc::CARD_TERMINAL_NOT_CONFIGURED,
                           "the card terminal needs the merchant code, the terminal and the signing key");
    }
  }
  return {};
}

Result<CardTerminalConfig> read_card_terminal_config(crud::CrudContext& ctx, const db::TerminalContext& terminal) {
  VELMORA_ASSIGN_OR_RETURN(auto settings, load_terminal_settings(ctx, terminal.location_name, terminal.terminal_id));
  RedsysTpvpcConfig config;
  // Merchant code, terminal and signing key are passed on even when empty; just the port and
  // protocol version turn into null.
  VELMORA_ASSIGN_OR_RETURN(config.merchant_code, read_setting_text(settings, "redsys_tpvpc_merchant_code"));
  VELMORA_ASSIGN_OR_RETURN(config.terminal, read_setting_text(settings, "redsys_tpvpc_terminal"));
  VELMORA_ASSIGN_OR_RETURN(config.signing_key, read_setting_text(settings, kSigningKey));
  VELMORA_ASSIGN_OR_RETURN(auto port, read_setting_text(settings, "redsys_tpvpc_port"));
  VELMORA_ASSIGN_OR_RETURN(auto protocol_version,
                           read_setting_text(settings, "redsys_tpvpc_protocol_version"));
  config.port = text_or_null(std::move(port));
  config.protocol_version = text_or_null(std::move(protocol_version));
  return CardTerminalConfig{std::move(config)};
}

Result<void> update_card_terminal_signing_key(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                              const SettingsCardTerminalSigningKeyUpdateInput& input) {
  // The length limit comes first, so an overlong key is refused with its own message before the
  // validator sees it.
  VELMORA_TRY(check_text_length(input.signing_key, "signing_key", kSigningKeyMaxLength));
  auto key = preferences::validate_terminal_setting_value(kSigningKey, input.signing_key);
  if (!key) return new_app_error(errc::INVALID_INPUT, std::move(key).error());
  SettingMap patch{{std::string(kSigningKey), *key}};
  // Clearing the key passes while the stored card terminal is "off"; with it on, the empty key in
  // the patch hides the stored one and the change is refused before the save.
  VELMORA_TRY(check_card_terminal_complete(ctx, terminal, patch));
  return save_terminal_setting(ctx, terminal.location_name, terminal.terminal_id, kSigningKey, *key);
}

}  // namespace velmora::settings
