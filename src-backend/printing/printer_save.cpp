/*
 * Checks a printer body, then creates or changes the printer row and its settings row. A save
 * first normalises the body, then loads the stored printer if an id was sent, decides whether the
 * calling terminal may make the change, and looks for a conflicting connection; only after that
 * does it write. Creation goes through save_new_printer, which does no checks itself and relies on
 * values its caller has prepared. The answer is built from the normalised body, not by reading the
 * rows back.
 */
#include "printing/printer_save.hpp"

#include <boost/json/object.hpp>

#include "base/json_writer.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "printing/printers.hpp"
#include "tables/rows/printer_settings.hpp"
#include "tables/rows/printers.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::printing {
namespace {

using boost::json::value;

// Whether a terminal that does not execute the printer may save it this way.
bool same_system_device(const print::PrinterConnection& wanted, const print::PrinterConnection& stored) {
  // Equal indexes mean the same kind of connection, so once a is set, b is set as well and can be
  // dereferenced. Kinds other than a system printer count as equal without comparing their fields;
  // save_printer asks only about connections that are not TCP.
  if (wanted.value.index() != stored.value.index()) return false;
  const auto* a = std::get_if<print::SystemPrinterConnection>(&wanted.value);
  const auto* b = std::get_if<print::SystemPrinterConnection>(&stored.value);
  return !a || a->printer_name == b->printer_name;
}

// Looks the terminal up by location and id together, so one of another location is simply not
// found. Must run before the writes, since it compares against the rows as stored.
Result<void> check_execution_terminal(crud::CrudContext& ctx, std::string_view location, const PrinterBody& body,
                                      std::string_view connection_text) {
  VELMORA_ASSIGN_OR_RETURN(auto terminal,
                           rows::get_terminals_row(ctx, rows::terminals_Key{std::string(location), body.execution_terminal_id}));
  if (!terminal) return new_app_error(errc::NOT_FOUND, "execution terminal does not exist");
  namespace p = rows::printers_col;
  crud::RowQuery query;
  // Connections are compared as stored JSON text, so the text passed in must come from the same
  // encoder that writes the column.
  query.filter = crud::filter::all({crud::filter::eq(p::location_name, value(location)),
                                    crud::filter::eq(p::execution_terminal_id, value(body.execution_terminal_id)),
                                    crud::filter::eq(p::connection, value(connection_text))});
  VELMORA_ASSIGN_OR_RETURN(auto equal, rows::query_printers_rows(ctx, query));
  for (const auto& row : equal) {
    // A changed printer finds its own row when its connection stays the same, and that is no
    // conflict. A new printer has no id yet, so whichever row is found refuses it.
    if (!body.printer_id || row.printer_id != *body.printer_id) {
      return new_app_error(errc::ALREADY_EXISTS, "printer connection already exists");
    }
  }
  return {};
}

}  // namespace

// Creation and change both build the settings text here, so the column has one form whichever path
// wrote it.
std::string printer_settings_json(std::string_view paper_size, bool is_cut_enabled) {
  boost::json::object settings;
  settings["paper_size"] = paper_size;
  settings["is_cut_enabled"] = is_cut_enabled;
  return json::write_ordered(settings);
}

Result<std::string> save_new_printer(crud::CrudContext& ctx, std::string_view location_name,
                                     const NewPrinter& printer) {
  auto id = random_uuid_v4_hex();
  // A failure of the random source is reported as an unavailable database, the same error kind
  // callers get for storage trouble.
  if (!id) return db_unavailable(std::move(id).error());
  rows::printers_Changes row{};
  row.printer_id = *id;
  row.location_name = std::string(location_name);
  row.name = printer.name;
  row.execution_terminal_id = printer.execution_terminal_id;
  row.connection = print::printer_connection_json(printer.connection);
  VELMORA_TRY(rows::insert_printers_row(ctx, std::move(row)));
  // The settings row shares the printer's id and is inserted second, after the printer it belongs
  // to.
  rows::printer_settings_Changes settings{};
  settings.printer_id = *id;
  settings.settings = printer_settings_json(printer.paper_size, printer.is_cut_enabled);
  VELMORA_TRY(rows::insert_printer_settings_row(ctx, std::move(settings)));
  return std::move(*id);
}

// Works on its own copy and returns it normalised, so callers must go on with the result and not
// with what they passed in. A system dialog has no fields to check beyond the name and paper.
Result<PrinterBody> validate_printer_body(PrinterBody body) {
  body.name = std::string(trim_white_space(body.name));
  if (body.name.empty()) return new_app_error(errc::INVALID_INPUT, "printer name is required");
  if (auto* system = std::get_if<print::SystemPrinterConnection>(&body.connection.value)) {
    system->printer_name = std::string(trim_white_space(system->printer_name));
    if (system->printer_name.empty()) return new_app_error(errc::INVALID_INPUT, "printer name is required");
  } else if (auto* tcp = std::get_if<print::TcpPrinterConnection>(&body.connection.value)) {
    tcp->printer_connection_host = std::string(trim_white_space(tcp->printer_connection_host));
    if (tcp->printer_connection_host.empty() || tcp->printer_connection_port == 0) {
      return new_app_error(errc::INVALID_INPUT, "printer host and valid port are required");
    }
  }
  auto paper = print::parse_thermal_paper_size(body.settings.paper_size);
  if (!paper) return new_app_error(errc::INVALID_INPUT, std::move(paper).error());
  // Replaces the sent text with the standard spelling of the parsed size, so " 58mm" is stored as
  // "58mm".
  body.settings.paper_size = std::string(print::thermal_paper_size_text(*paper));
  return body;
}

Result<PrinterDetails> save_printer(crud::CrudContext& ctx, const SignedInSession& session, const PrinterBody& input) {
  VELMORA_ASSIGN_OR_RETURN(PrinterBody body, validate_printer_body(input));
  const std::string& location = session.context.location_name;

  std::optional<rows::printers_Row> stored;
  std::optional<print::PrinterConnection> stored_connection;
  if (body.printer_id) {
    // The lookup uses the id alone, so the location is compared afterwards; a printer of another
    // location gets the same answer as one that does not exist.
    VELMORA_ASSIGN_OR_RETURN(stored, rows::get_printers_row(ctx, rows::printers_Key{*body.printer_id}));
    if (!stored || stored->location_name != location) return new_app_error(errc::NOT_FOUND, "printer does not exist");
    auto decoded = print::decode_printer_connection(stored->connection);
    if (!decoded) return db_unavailable(std::move(decoded).error());
    stored_connection = std::move(*decoded);
  }

  // TCP printers can be set up from any terminal. For the other kinds it is the terminal named in
  // the body that must be the caller.
  if (!std::holds_alternative<print::TcpPrinterConnection>(body.connection.value) &&
      body.execution_terminal_id != session.context.terminal_id) {
    // From elsewhere, a stored printer can still be renamed or given other paper, as long as its
    // terminal and device stay. For example, T1 may rename T2's system printer but not point it at
    // another printer name. stored_connection is filled whenever stored is, so the dereference
    // holds.
    bool allowed = stored && same_system_device(body.connection, *stored_connection) &&
                   stored->execution_terminal_id == body.execution_terminal_id;
    if (!allowed) return new_app_error(errc::INVALID_INPUT, "configure a system printer on its execution terminal");
  }

  std::string connection_text = print::printer_connection_json(body.connection);
  VELMORA_TRY(check_execution_terminal(ctx, location, body, connection_text));
  // Worked out now because both return paths move the connection out of the body.
  bool labels = prints_labels(body.connection);

  if (!body.printer_id) {
    NewPrinter made{body.name, body.execution_terminal_id, body.connection, body.settings.paper_size,
                    body.settings.is_cut_enabled};
    VELMORA_ASSIGN_OR_RETURN(std::string id, save_new_printer(ctx, location, made));
    // A printer just created cannot be chosen in any setting yet, so its usages are empty without
    // a query.
    return PrinterDetails{std::move(id), std::move(body.name), std::move(body.execution_terminal_id),
                          std::move(body.connection), std::move(body.settings), {}, labels};
  }

  const std::string& id = *body.printer_id;
  rows::printers_Patch patch{};
  // The patch takes copies because the body's values are moved into the answer at the end.
  patch.name = body.name;
  patch.execution_terminal_id = body.execution_terminal_id;
  patch.connection = connection_text;
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_printers_row(ctx, rows::printers_Key{id}, std::move(patch)));
  // No updated row means the printer is gone since it was loaded above, so the answer is the same
  // as for an unknown id.
  if (!updated) return new_app_error(errc::NOT_FOUND, "printer does not exist");
  rows::printer_settings_Patch settings{};
  settings.settings = printer_settings_json(body.settings.paper_size, body.settings.is_cut_enabled);
  VELMORA_TRY(rows::update_printer_settings_row(ctx, rows::printer_settings_Key{id}, std::move(settings)));
  // A printer that no longer prints labels must not stay chosen as a label printer. The references
  // are cleared before the usages are loaded, so the answer does not list them.
  if (!labels) VELMORA_TRY(clear_label_printer_references(ctx, location, id));
  VELMORA_ASSIGN_OR_RETURN(auto usages, load_printer_usages(ctx, location, {id}));
  auto used = usages.find(id);
  return PrinterDetails{id,
                        std::move(body.name),
                        std::move(body.execution_terminal_id),
                        std::move(body.connection),
                        std::move(body.settings),
                        used == usages.end() ? std::vector<PrinterUsage>{} : std::move(used->second),
                        labels};
}

}  // namespace velmora::printing
