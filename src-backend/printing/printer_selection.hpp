#pragma once

// A terminal's choice of printer for one of its printer settings, and the
// resolution of choices into the printer ids stored in the settings.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "database/terminal_context.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::printing {

// A printer row of the location, by id.
struct SavedPrinterChoice {
  std::string printer_id;
};
VELMORA_JSON_RECORD(SavedPrinterChoice, (), (printer_id))

// A printer installed on the terminal's computer, by its system name.
struct SystemPrinterChoice {
  std::string printer_name;
};
VELMORA_JSON_RECORD(SystemPrinterChoice, (), (printer_name))

struct NoPrinterChoice {};
VELMORA_JSON_RECORD(NoPrinterChoice, (), ())

struct PrinterSelection {
  std::variant<SavedPrinterChoice, SystemPrinterChoice, NoPrinterChoice> value;
};
VELMORA_JSON_TAGGED(PrinterSelection, "type", "printer", "system", "none")

// (setting key, choice), e.g. ("receipt_printer_id", ...).
using KeyedPrinterSelection = std::pair<std::string, PrinterSelection>;

// The system printer names trimmed; a name left empty fails with
// INVALID_INPUT "printer name is required".
Result<std::vector<KeyedPrinterSelection>> trim_system_printer_names(std::vector<KeyedPrinterSelection> choices);

// The text to store per key: "" for none, the printer's id otherwise. A saved
// printer must be one of the terminal's location (NOT_FOUND "selected printer
// does not exist"); for "label_printer_id" its connection must be system or
// system_dialog. A system name reuses a printer executed by the terminal with
// that name, else saves a new one (80mm, cutting on) once every choice has
// passed. Choices are resolved in order, each reading only the rows it names:
// a saved choice its row, a system choice the terminal's printers, "none" and
// no choice nothing.
Result<SettingMap> resolve_printer_selections(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                              const std::vector<KeyedPrinterSelection>& choices);

}  // namespace velmora::printing
