#pragma once

// Which configuration and which printer a print uses, and the thermal print
// job (ESC/POS bytes or the dialog's HTML) addressed to the printer's terminal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "database/terminal_context.hpp"
#include "print/print_command.hpp"
#include "print/thermal_document.hpp"
#include "printing/printing_records.hpp"
#include "printing/printing_settings.hpp"
#include "tables/crud_context.hpp"

namespace velmora::printing {

// The print configuration of one terminal: its store's and its own settings.
struct TerminalPrintSettings {
  std::string terminal_id;
  std::string receipt_printer_id;  // "" when none is chosen
  std::string invoice_printer_id;
  std::string label_printer_id;
  std::string shop_name;
  GiftCardReceiptTitle gift_card_receipt_title = GiftCardReceiptTitle::ChequeRegalo;
  bool order_barcode_print_enabled = false;
  bool receipt_tax_breakdown_print_enabled = false;
  std::string header_text;
  std::string footer_text;
  // False only where the key is missing and the read let it be (PrintTexts::Optional).
  bool header_text_stored = true;
  bool footer_text_stored = true;
  std::string paper_size;  // as stored; callers parse it
  bool printer_cut_after_print_enabled = true;
  print::ReceiptPrintMode receipt_print_mode = print::ReceiptPrintMode::Text;
  bool ticket_store_copy_enabled = true;
  std::string invoice_print_method;  // as stored
  std::string invoice_paper_size;    // as stored
};

// A thermal command and the terminal that must execute it.
struct ThermalPrintJob {
  std::string execution_terminal_id;
  print::PrintCommand command;  // "dialog" or "thermal"
};

// Whether a missing header_text or footer_text fails the read.
enum class PrintTexts { Required, Optional };

// The configuration of `terminal_id` in the caller's location. No such
// terminal: NOT_FOUND "target terminal does not exist"; a key missing or an
// enumeration stored wrong: RUNTIME_STATE_INVALID ("{key} is required",
// "{key} is invalid"). With PrintTexts::Optional a missing header_text or
// footer_text reads as empty and not stored.
Result<TerminalPrintSettings> load_terminal_print_settings(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                           std::string_view terminal_id,
                                                           PrintTexts texts = PrintTexts::Required);

// One stored terminal setting of the caller's location; no row:
// RUNTIME_STATE_INVALID "terminal_settings.{key} is required".
Result<std::string> read_terminal_setting(crud::CrudContext& ctx, const db::TerminalContext& request,
                                          std::string_view terminal_id, std::string_view key);

// The caller's default_print_terminal, or the caller itself when it is empty.
Result<std::string> resolve_default_print_terminal(crud::CrudContext& ctx, const db::TerminalContext& request);

// The printer of `printer_id` in the caller's location. "": PRINTER_NOT_SELECTED
// "printer is not selected"; none: PRINTER_NOT_FOUND "printer does not exist".
Result<PrinterRecord> load_selected_printer(crud::CrudContext& ctx, const db::TerminalContext& request,
                                            std::string_view printer_id);

// ESC/POS bytes of the document: the text stream or the raster image.
TextResult<std::vector<std::uint8_t>> render_thermal_escpos(const print::ThermalDocument& document,
                                                            print::ReceiptPrintMode mode, bool cut);

// The job for the printer: a "dialog" command with the preview for the system
// dialog, else a "thermal" command with the bytes rendered in the settings'
// mode, cut by printer_cut_after_print_enabled. Errors are the renderers' texts.
TextResult<ThermalPrintJob> build_thermal_print_job(PrinterRecord printer, const print::ThermalDocument& document,
                                                    const TerminalPrintSettings& settings);

}  // namespace velmora::printing
