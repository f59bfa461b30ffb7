#include "printing/printer_selection.hpp"

#include <map>
#include <optional>

#include <boost/json/parse.hpp>

#include "tables/filter_compiler.hpp"
#include "tables/rows/printers.hpp"
#include "base/text.hpp"
#include "print/print_command.hpp"
#include "printing/printer_save.hpp"

namespace velmora::printing {
namespace {

using boost::json::value;

constexpr std::string_view kLabelPrinterKey = "label_printer_id";

namespace col = rows::printers_col;

// The location's printers under `which`.
Result<std::vector<rows::printers_Row>> location_printers(crud::CrudContext& ctx, const db::TerminalContext& terminal,
                                                          crud::FilterNode which) {
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, value(terminal.location_name)), std::move(which)});
  return rows::query_printers_rows(ctx, query);
}

// The location's printer with exactly this id, for a saved choice under `key`.
Result<std::string> saved_printer_id(crud::CrudContext& ctx, const db::TerminalContext& terminal, std::string_view key,
                                     const std::string& printer_id) {
  VELMORA_ASSIGN_OR_RETURN(auto found,
                           location_printers(ctx, terminal, crud::filter::eq(col::printer_id, value(printer_id))));
  const rows::printers_Row* printer = nullptr;
  for (const auto& row : found) {
    if (row.printer_id == printer_id) printer = &row;
  }
  if (!printer) return new_app_error(errc::NOT_FOUND, "selected printer does not exist");
  if (key == kLabelPrinterKey) {
    auto connection = print::decode_printer_connection(printer->connection);
    if (!connection) return db_unavailable(std::move(connection).error());
    if (!prints_labels(*connection)) {
      return new_app_error(errc::INVALID_INPUT, "garment labels need a system printer or the print dialog");
    }
  }
  return printer->printer_id;
}

// A printer the terminal executes, by the system printer name its connection carries.
struct NamedPrinter {
  std::string printer_id;
  std::string connection;
};
using PrinterNames = std::map<std::string, NamedPrinter, std::less<>>;

// The terminal's printers by the system printer name of their connection; a
// later row of the same name wins. A connection that is no JSON fails.
Result<PrinterNames> system_printer_names(crud::CrudContext& ctx, const db::TerminalContext& terminal) {
  VELMORA_ASSIGN_OR_RETURN(
      auto found, location_printers(ctx, terminal, crud::filter::eq(col::execution_terminal_id, value(terminal.terminal_id))));
  PrinterNames names;
  for (auto& row : found) {
    if (row.execution_terminal_id != terminal.terminal_id) continue;
    boost::system::error_code ec;
    value connection = boost::json::parse(row.connection, ec);
    if (ec) return db_unavailable(ec.message());
    const auto* object = connection.if_object();
    const auto* name = object ? object->if_contains("printer_name") : nullptr;
    if (name && name->is_string()) {
      names.insert_or_assign(std::string(name->get_string()),
                             NamedPrinter{std::move(row.printer_id), std::move(row.connection)});
    }
  }
  return names;
}

// The id of the terminal's system printer of this name, if one: the row the
// name finds must decode as a connection.
Result<std::optional<std::string>> named_system_printer(const PrinterNames& names, std::string_view printer_name) {
  auto known = names.find(printer_name);
  if (known == names.end()) return std::optional<std::string>();
  auto connection = print::decode_printer_connection(known->second.connection);
  if (!connection) return db_unavailable(std::move(connection).error());
  if (!std::holds_alternative<print::SystemPrinterConnection>(connection->value)) return std::optional<std::string>();
  return std::optional<std::string>(known->second.printer_id);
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
  // Each choice reads only the rows it names, in the request's order. A system
  // name no printer of the terminal carries is saved once every choice has
  // passed, so a refusal leaves no new printer behind.
  std::optional<PrinterNames> names;
  std::vector<std::pair<std::string, std::string>> unsaved;  // (key, system name)
  for (const auto& [key, choice] : choices) {
    if (std::holds_alternative<NoPrinterChoice>(choice.value)) {
      resolved[key] = "";
    } else if (const auto* saved = std::get_if<SavedPrinterChoice>(&choice.value)) {
      VELMORA_ASSIGN_OR_RETURN(std::string id, saved_printer_id(ctx, terminal, key, saved->printer_id));
      resolved[key] = std::move(id);
    } else {
      const auto& system = std::get<SystemPrinterChoice>(choice.value);
      if (!names) {
        VELMORA_ASSIGN_OR_RETURN(names, system_printer_names(ctx, terminal));
      }
      VELMORA_ASSIGN_OR_RETURN(auto id, named_system_printer(*names, system.printer_name));
      if (id) {
        resolved[key] = std::move(*id);
      } else {
        unsaved.emplace_back(key, system.printer_name);
      }
    }
  }
  // One new printer per name, reused by a later key of the same name.
  std::map<std::string, std::string, std::less<>> made_ids;
  for (const auto& [key, name] : unsaved) {
    auto made_id = made_ids.find(name);
    if (made_id == made_ids.end()) {
      NewPrinter made{name, terminal.terminal_id, print::PrinterConnection{print::SystemPrinterConnection{name}}};
      VELMORA_ASSIGN_OR_RETURN(std::string id, save_new_printer(ctx, terminal.location_name, made));
      made_id = made_ids.emplace(name, std::move(id)).first;
    }
    resolved[key] = made_id->second;
  }
  return resolved;
}

}  // namespace velmora::printing
