#include "printing/printer_selection.hpp"

#include <map>
#include <optional>

#include "tables/filter_compiler.hpp"
#include "tables/rows/printers.hpp"
#include "base/text.hpp"
#include "print/print_command.hpp"
#include "printing/printer_save.hpp"

namespace velmora::printing {
namespace {

using boost::json::value;

constexpr std::string_view kLabelPrinterKey = "label_printer_id";

struct ReadPrinter {
  std::string printer_id;
  std::string execution_terminal_id;
  print::PrinterConnection connection;
};

// The location's printers that the choices may name: the chosen ids and the
// printers the terminal executes.
Result<std::vector<ReadPrinter>> read_candidate_printers(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                        const std::vector<KeyedPrinterSelection>& choices) {
  namespace col = rows::printers_col;
  std::vector<std::vector<value>> ids;
  for (const auto& [key, choice] : choices) {
    if (const auto* saved = std::get_if<SavedPrinterChoice>(&choice.value)) ids.push_back({value(saved->printer_id)});
  }
  crud::FilterNode which = crud::filter::eq(col::execution_terminal_id, value(terminal.terminal_id));
  if (!ids.empty()) which = crud::filter::any({crud::filter::in({col::printer_id}, std::move(ids)), std::move(which)});
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, value(terminal.location_name)), std::move(which)});
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_printers_rows(ctx, query));
  std::vector<ReadPrinter> out;
  out.reserve(found.size());
  for (auto& row : found) {
    auto connection = print::decode_printer_connection(row.connection);
    if (!connection) return db_unavailable(std::move(connection).error());
    out.push_back(ReadPrinter{std::move(row.printer_id), std::move(row.execution_terminal_id), std::move(*connection)});
  }
  return out;
}

std::optional<std::string> system_printer_of(const std::vector<ReadPrinter>& printers, std::string_view terminal_id,
                                             std::string_view printer_name) {
  for (const auto& printer : printers) {
    if (printer.execution_terminal_id != terminal_id) continue;
    const auto* system = std::get_if<print::SystemPrinterConnection>(&printer.connection.value);
    if (system && system->printer_name == printer_name) return printer.printer_id;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<KeyedPrinterSelection>> trim_system_printer_names(std::vector<KeyedPrinterSelection> choices) {
  for (auto& [key, choice] : choices) {
    auto* system = std::get_if<SystemPrinterChoice>(&choice.value);
    if (!system) continue;
    system->printer_name = std::string(trim_white_space(system->printer_name));
    if (system->printer_name.empty()) return new_app_error(errc::INVALID_INPUT, "printer name is required");
  }
  return choices;
}

Result<SettingMap> resolve_printer_selections(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                              const std::vector<KeyedPrinterSelection>& choices) {
  SettingMap resolved;
  if (choices.empty()) return resolved;
  VELMORA_ASSIGN_OR_RETURN(auto printers, read_candidate_printers(ctx, terminal, choices));
  // Saved and empty choices first: a refusal among them leaves no new printer behind.
  for (const auto& [key, choice] : choices) {
    if (std::holds_alternative<NoPrinterChoice>(choice.value)) {
      resolved[key] = "";
    } else if (const auto* saved = std::get_if<SavedPrinterChoice>(&choice.value)) {
      const ReadPrinter* printer = nullptr;
      for (const auto& candidate : printers) {
        if (candidate.printer_id == saved->printer_id) printer = &candidate;
      }
      if (!printer) return new_app_error(errc::NOT_FOUND, "selected printer does not exist");
      if (key == kLabelPrinterKey && !prints_labels(printer->connection)) {
        return new_app_error(errc::INVALID_INPUT, "garment labels need a system printer or the print dialog");
      }
      resolved[key] = printer->printer_id;
    }
  }
  for (const auto& [key, choice] : choices) {
    const auto* system = std::get_if<SystemPrinterChoice>(&choice.value);
    if (!system) continue;
    if (auto id = system_printer_of(printers, terminal.terminal_id, system->printer_name)) {
      resolved[key] = *id;
      continue;
    }
    NewPrinter made{system->printer_name, terminal.terminal_id,
                    print::PrinterConnection{print::SystemPrinterConnection{system->printer_name}}};
    VELMORA_ASSIGN_OR_RETURN(std::string id, save_new_printer(ctx, terminal.location_name, made));
    printers.push_back(ReadPrinter{id, terminal.terminal_id, made.connection});
    resolved[key] = std::move(id);
  }
  return resolved;
}

}  // namespace velmora::printing
