#pragma once

// Creation of a printer row with its settings row: the part of the printer
// save that the terminal settings need for printers found on a terminal's
// computer.

#include <string>
#include <string_view>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "print/print_command.hpp"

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

}  // namespace velmora::printing
