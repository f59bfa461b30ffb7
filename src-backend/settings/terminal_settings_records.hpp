/*
 * Defines the JSON shapes through which terminal settings enter and leave: a partial update, a
 * full typed reply, two small inputs and the card-terminal configuration. The update holds raw
 * texts so that the owner of a key can normalise or refuse them, while the reply holds parsed
 * enumerations and fails to build when a stored text does not fit. Printers enter as choices and
 * leave as stored ids. The member lists given to the JSON macros must stay in step with the
 * structs, since decoding by position, validation order and the keys offered to a copy depend on
 * them.
 */
#pragma once

// Request and reply records of the terminal settings and card-terminal
// actions. The member names are the setting keys.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_codec.hpp"
#include "preferences/enumerations.hpp"
#include "printing/printer_selection.hpp"
#include "printing/printing_settings.hpp"
#include "settings/setting_patch_value.hpp"
#include "settings/stored_setting_values.hpp"

namespace velmora::settings {

namespace terminal_types {
using namespace velmora::preferences;
using printing::CashDrawerCheckoutMethod;
using printing::CashDrawerTemplate;
using printing::InvoicePaperSize;
using printing::InvoicePrintMethod;
using printing::ReceiptPrintMode;
using printing::ThermalPaperSize;
}  // namespace terminal_types

// A setting text declared in the contract as the value set E.
template <class E>
using TextAs = PatchMember<std::string, E>;

// The terminal settings update: every member optional; text members are read
// as any string and checked by the owner of their key.
struct TerminalSettingsBody {
  // First member, so it is checked first and takes element 0 of a body sent as an array: ["5"]
  // sets home_columns. Its owner refuses "0" and "21" but stores "+4" with the sign.
  TextAs<std::string> home_columns;
  TextAs<terminal_types::HomeWorkbenchSize> home_workbench_size;
  TextAs<terminal_types::UiTextSize> ui_text_size;
  TextAs<terminal_types::UiFontFamily> ui_font_family;
  // Normalised before storing: " White " becomes "white", while "blue" is refused.
  TextAs<terminal_types::UiTheme> ui_theme;
  TextAs<terminal_types::ButtonBaseHeight> button_base_height;
  TextAs<std::string> home_shortcut_map;
  TextAs<BooleanText> touch_keyboard_enabled;
  TextAs<terminal_types::ModalControlSize> modal_action_size;
  TextAs<terminal_types::ModalControlSize> modal_keypad_size;
  TextAs<BooleanText> touch_button_sound_enabled;
  TextAs<BooleanText> toast_sound_enabled;
  TextAs<BooleanText> customer_display_enabled;
  TextAs<terminal_types::CustomerDisplayOutput> customer_display_output;
  // Checked by the same rule as language, so a refusal reads "language is invalid" without naming
  // this member.
  TextAs<terminal_types::UiLanguage> customer_display_language;
  TextAs<std::string> customer_display_usb_port;
  TextAs<terminal_types::CustomerDisplayBaudRate> customer_display_baud_rate;
  TextAs<std::string> customer_display_columns;
  TextAs<std::string> customer_display_rows;
  TextAs<terminal_types::CustomerDisplayCommandMode> customer_display_command_mode;
  TextAs<std::string> customer_display_idle_text;
  TextAs<terminal_types::UiLanguage> language;
  // While this is on, the merchant code, the terminal and the stored signing key must all be
  // filled. An update that leaves one empty is refused, even when the update does not mention
  // card_terminal.
  TextAs<terminal_types::CardTerminalSetting> card_terminal;
  TextAs<BooleanText> card_terminal_charge_enabled;
  TextAs<BooleanText> card_terminal_refund_enabled;
  // Trimmed before storing; the eight digits "12345678" are refused and the nine digits "
  // 123456789 " are accepted. Empty is accepted while the card terminal is off.
  TextAs<std::string> redsys_tpvpc_merchant_code;
  // Stored without leading zeros: "007" becomes "7". "0", "100" and "12a" are refused, and empty
  // means not set.
  TextAs<std::string> redsys_tpvpc_terminal;
  TextAs<std::string> redsys_tpvpc_port;
  TextAs<terminal_types::RedsysTpvpcProtocolVersion> redsys_tpvpc_protocol_version;
  TextAs<BooleanText> receipt_auto_print;
  TextAs<BooleanText> invoice_auto_print;
  TextAs<BooleanText> cash_drawer_shortcut_enabled;
  // The one list among the settings. Order and uniqueness count: ["cash","card"] is accepted,
  // ["card","cash"] and ["cash","cash"] are refused. An empty list is a real value stored as "[]",
  // unlike null, which changes nothing.
  PatchMember<std::vector<std::string>, std::vector<terminal_types::CashDrawerCheckoutMethod>>
      cash_drawer_open_on_checkout_methods;
  TextAs<std::string> default_print_terminal;
  TextAs<std::string> invoice_print_terminal;
  TextAs<BooleanText> printer_cut_after_print_enabled;
  TextAs<BooleanText> ticket_store_copy_enabled;
  TextAs<terminal_types::CashDrawerTemplate> cash_drawer_template;
  // Surrounding spaces are trimmed here, so " 80mm " is stored as "80mm".
  TextAs<terminal_types::ThermalPaperSize> paper_size;
  TextAs<terminal_types::ReceiptPrintMode> receipt_print_mode;
  TextAs<terminal_types::InvoicePrintMethod> invoice_print_method;
  // Stricter than paper_size: the text must match exactly, so " A4" and "a4" are refused.
  TextAs<terminal_types::InvoicePaperSize> invoice_paper_size;
  // Kept byte for byte, including outer spaces and line breaks, because they are part of the
  // printed layout. An empty text is stored as empty.
  TextAs<std::string> header_text;
  TextAs<std::string> footer_text;
  // A choice is resolved to a printer id and stored under receipt_printer_id; sending that key
  // directly is refused as unknown. The choice "none" stores an empty id, while null leaves the
  // stored id alone.
  PatchMember<printing::PrinterSelection> receipt_printer;
  PatchMember<printing::PrinterSelection> invoice_printer;
  // Narrower than the other two choices: a printer with a tcp connection is refused for labels.
  PatchMember<printing::PrinterSelection> label_printer;
};
// The order is part of the behaviour: arrays are decoded by position and the first bad member in
// this order is the one reported. There are 47 names, so an array of 48 elements is refused.
VELMORA_JSON_RECORD(TerminalSettingsBody, (),
                    (home_columns, home_workbench_size, ui_text_size, ui_font_family, ui_theme, button_base_height,
                     home_shortcut_map, touch_keyboard_enabled, modal_action_size, modal_keypad_size,
                     touch_button_sound_enabled, toast_sound_enabled, customer_display_enabled,
                     customer_display_output, customer_display_language, customer_display_usb_port,
                     customer_display_baud_rate, customer_display_columns, customer_display_rows,
                     customer_display_command_mode, customer_display_idle_text, language, card_terminal,
                     card_terminal_charge_enabled, card_terminal_refund_enabled, redsys_tpvpc_merchant_code,
                     redsys_tpvpc_terminal, redsys_tpvpc_port, redsys_tpvpc_protocol_version, receipt_auto_print,
                     invoice_auto_print, cash_drawer_shortcut_enabled, cash_drawer_open_on_checkout_methods,
                     default_print_terminal, invoice_print_terminal, printer_cut_after_print_enabled,
                     ticket_store_copy_enabled, cash_drawer_template, paper_size, receipt_print_mode,
                     invoice_print_method, invoice_paper_size, header_text, footer_text, receipt_printer,
                     invoice_printer, label_printer))
inline json::RecordMeta velmora_json_record_meta(const TerminalSettingsBody*) { return {.ts_all_optional = true}; }

// One terminal's settings as the pages read them; the signing key itself is
// never a member, only whether one is stored.
struct TerminalSettingsResponse {
  // Texts without a fixed value set stay strings, so a stored "+4" is answered as "+4".
  std::string home_columns;
  // The empty braces on enumeration members give a defined start value, not a default setting.
  // Reading replaces it from the stored row or fails.
  terminal_types::HomeWorkbenchSize home_workbench_size{};
  terminal_types::UiTextSize ui_text_size{};
  terminal_types::UiFontFamily ui_font_family{};
  terminal_types::UiTheme ui_theme{};
  terminal_types::ButtonBaseHeight button_base_height{};
  std::string home_shortcut_map;
  BooleanText touch_keyboard_enabled{};
  terminal_types::ModalControlSize modal_action_size{};
  terminal_types::ModalControlSize modal_keypad_size{};
  BooleanText touch_button_sound_enabled{};
  BooleanText toast_sound_enabled{};
  BooleanText customer_display_enabled{};
  terminal_types::CustomerDisplayOutput customer_display_output{};
  terminal_types::UiLanguage customer_display_language{};
  std::string customer_display_usb_port;
  terminal_types::CustomerDisplayBaudRate customer_display_baud_rate{};
  std::string customer_display_columns;
  std::string customer_display_rows;
  terminal_types::CustomerDisplayCommandMode customer_display_command_mode{};
  std::string customer_display_idle_text;
  terminal_types::UiLanguage language{};
  terminal_types::CardTerminalSetting card_terminal{};
  BooleanText card_terminal_charge_enabled{};
  BooleanText card_terminal_refund_enabled{};
  std::string redsys_tpvpc_merchant_code;
  std::string redsys_tpvpc_terminal;
  std::string redsys_tpvpc_port;
  terminal_types::RedsysTpvpcProtocolVersion redsys_tpvpc_protocol_version{};
  BooleanText receipt_auto_print{};
  BooleanText invoice_auto_print{};
  BooleanText cash_drawer_shortcut_enabled{};
  // Parsed from the JSON list kept in the setting text, so a stored ["cash"] becomes one element.
  std::vector<terminal_types::CashDrawerCheckoutMethod> cash_drawer_open_on_checkout_methods;
  std::string default_print_terminal;
  std::string invoice_print_terminal;
  BooleanText printer_cut_after_print_enabled{};
  BooleanText ticket_store_copy_enabled{};
  terminal_types::CashDrawerTemplate cash_drawer_template{};
  terminal_types::ThermalPaperSize paper_size{};
  terminal_types::ReceiptPrintMode receipt_print_mode{};
  terminal_types::InvoicePrintMethod invoice_print_method{};
  terminal_types::InvoicePaperSize invoice_paper_size{};
  std::string header_text;
  std::string footer_text;
  // Empty means that no printer is chosen. The choice itself is not stored, so a system printer
  // also comes back as the id of its printer row.
  std::string receipt_printer_id;
  std::string invoice_printer_id;
  std::string label_printer_id;
  // Has no row of its own; it is computed from the stored signing key after the other members are
  // filled.
  bool redsys_tpvpc_signing_key_saved = false;
};
// Encodes to 48 members. A new setting added here needs a stored row on existing terminals, or
// their reads fail with "is required".
VELMORA_JSON_RECORD(TerminalSettingsResponse, (),
                    (home_columns, home_workbench_size, ui_text_size, ui_font_family, ui_theme, button_base_height,
                     home_shortcut_map, touch_keyboard_enabled, modal_action_size, modal_keypad_size,
                     touch_button_sound_enabled, toast_sound_enabled, customer_display_enabled,
                     customer_display_output, customer_display_language, customer_display_usb_port,
                     customer_display_baud_rate, customer_display_columns, customer_display_rows,
                     customer_display_command_mode, customer_display_idle_text, language, card_terminal,
                     card_terminal_charge_enabled, card_terminal_refund_enabled, redsys_tpvpc_merchant_code,
                     redsys_tpvpc_terminal, redsys_tpvpc_port, redsys_tpvpc_protocol_version, receipt_auto_print,
                     invoice_auto_print, cash_drawer_shortcut_enabled, cash_drawer_open_on_checkout_methods,
                     default_print_terminal, invoice_print_terminal, printer_cut_after_print_enabled,
                     ticket_store_copy_enabled, cash_drawer_template, paper_size, receipt_print_mode,
                     invoice_print_method, invoice_paper_size, header_text, footer_text, receipt_printer_id,
                     invoice_printer_id, label_printer_id, redsys_tpvpc_signing_key_saved))

struct SettingsTerminalCopyInput {
  // May carry outer spaces, which the copy trims before comparing it with the caller's own id.
  std::string source_terminal_id;
};
VELMORA_JSON_RECORD_NAMED(SettingsTerminalCopyInput, "Input", "SettingsTerminalCopyInput", (), (source_terminal_id))

struct SettingsCardTerminalSigningKeyUpdateInput {
  // Empty clears the stored key, which is refused while the card terminal is on.
  std::string signing_key;
};
VELMORA_JSON_RECORD_NAMED(SettingsCardTerminalSigningKeyUpdateInput, "Input",
                          "SettingsCardTerminalSigningKeyUpdateInput", (), (signing_key))

// The Redsys TPV-PC configuration the desktop shell hands to the card-terminal
// bridge; port and protocol version are null when not set.
struct RedsysTpvpcConfig {
  // Empty when not set, like terminal and signing_key, whereas the two optional members become
  // null.
  std::string merchant_code;
  std::string terminal;
  // Carries the key itself, unlike the settings reply, which only tells whether one is stored.
  std::string signing_key;
  // An empty stored text becomes null here, but a missing row is an error.
  std::optional<std::string> port;
  std::optional<std::string> protocol_version;
};
VELMORA_JSON_RECORD(RedsysTpvpcConfig, (), (merchant_code, terminal, signing_key, port, protocol_version))

struct CardTerminalConfig {
  // The active alternative decides the "provider" tag, which is written beside the configuration's
  // own members in one flat object.
  std::variant<RedsysTpvpcConfig> value;
};
VELMORA_JSON_TAGGED(CardTerminalConfig, "provider", "redsys_tpvpc")

}  // namespace velmora::settings

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::settings::SettingsCardTerminalSigningKeyUpdateInput)
VELMORA_JSON_COMPILED(velmora::settings::SettingsTerminalCopyInput)
VELMORA_JSON_COMPILED(velmora::settings::TerminalSettingsBody)
VELMORA_JSON_COMPILED(velmora::settings::TerminalSettingsResponse)
