#pragma once

// Saving a printer: checking the body, creating or changing the printer row
// with its settings row, and the creation shared with the terminal settings.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "print/print_command.hpp"
#include "printing/printer_body.hpp"
#include "printing/printing_records.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::printing {

struct NewPrinter {
  std::string name;
  std::string execution_terminal_id;
  print::PrinterConnection connection;
  std::string paper_size = "80mm";
  bool is_cut_enabled = true;
};

// The stored settings text {"paper_size":..,"is_cut_enabled":..}, keys in that order.
std::string printer_settings_json(std::string_view paper_size, bool is_cut_enabled);

// Inserts the printer into the location under a fresh id (32 lower-case hex
// digits) with its settings row; the new id.
Result<std::string> save_new_printer(crud::CrudContext& ctx, std::string_view location_name, const NewPrinter& printer);

// The body with its name, system printer name, host and paper size trimmed;
// INVALID_INPUT when one is empty, the port is 0 or the paper is no roll width.
Result<PrinterBody> validate_printer_body(PrinterBody body);

// printers/save: a new printer, or a change of one of the caller's location.
// System printers are created, moved or re-pointed only from their execution
// terminal. An execution terminal outside the location is NOT_FOUND, a second
// equal connection on it ALREADY_EXISTS, both before anything is written.
Result<PrinterDetails> save_printer(crud::CrudContext& ctx, const SignedInSession& session, const PrinterBody& body);

}  // namespace velmora::printing
