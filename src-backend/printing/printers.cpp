/*
 * Joins printers, their settings rows and the terminal settings that name them in memory, and
 * blanks those terminal settings when a printer or print terminal goes away. Loading runs from
 * printer rows to settings texts to decoded records; usages are found backwards, from terminal
 * settings whose value is a printer id. Clearing writes an empty value and keeps the row, and the
 * delete actions finish with it so that stored choices don't name a deleted printer.
 */
#include "printing/printers.hpp"

#include <set>

#include "tables/ordering.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/printer_settings.hpp"
#include "tables/rows/terminal_settings.hpp"

namespace velmora::printing {
namespace {

using boost::json::value;
namespace p = rows::printers_col;
namespace s = rows::terminal_settings_col;

// The settings whose value is a printer id. They limit both the usage search and the clearing, so
// a setting under another key that holds the same text is neither listed nor blanked.
constexpr std::string_view kPrinterKeys[] = {"receipt_printer_id", "invoice_printer_id", "label_printer_id"};

// Gives `in` filters their shape, one tuple per candidate: the ids a and b become {{a}, {b}}, to
// be matched against a single column. Going through string_view lets strings and views share the
// template.
template <class Texts>
std::vector<std::vector<value>> one_column_tuples(const Texts& texts) {
  std::vector<std::vector<value>> out;
  for (const auto& text : texts) out.push_back({value(std::string_view(text))});
  return out;
}

// Names the column of terminal_settings, so it suits filters on that table; filters on printers
// use p::location_name instead.
crud::FilterNode in_location(std::string_view location_name) { return crud::filter::eq(s::location_name, value(location_name)); }

// Sets the value of the matching terminal settings to "" (rows already blank are not touched).
Result<void> blank_terminal_settings(crud::CrudContext& ctx, crud::FilterNode filter) {
  rows::terminal_settings_Patch patch{};
  patch.value = std::string();
  VELMORA_TRY(rows::update_terminal_settings_rows(ctx, filter, std::move(patch)));
  return {};
}

std::vector<crud::SortKey> ascending(std::initializer_list<std::size_t> columns) {
  std::vector<crud::SortKey> keys;
  for (std::size_t column : columns) keys.push_back(crud::SortKey{.column = column});
  return keys;
}

}  // namespace

Result<std::vector<PrinterRecord>> load_printers(crud::CrudContext& ctx, std::string_view location_name,
                                                 std::optional<crud::FilterNode> filter) {
  crud::RowQuery query;
  query.filter = crud::filter::eq(p::location_name, value(location_name));
  // The extra filter is joined to the location by "and", so a caller can narrow the result but
  // can't reach another location's printers.
  if (filter) query.filter = crud::filter::all({std::move(query.filter), std::move(*filter)});
  query.sort = ascending({p::name, p::printer_id});
  VELMORA_ASSIGN_OR_RETURN(auto printers, rows::query_printers_rows(ctx, query));
  if (printers.empty()) return std::vector<PrinterRecord>{};

  std::vector<std::string> ids;
  for (const auto& row : printers) ids.push_back(row.printer_id);
  crud::RowQuery settings_query;
  // One query fetches the settings of all the printers found, instead of one query per printer.
  settings_query.filter = crud::filter::in({rows::printer_settings_col::printer_id}, one_column_tuples(ids));
  VELMORA_ASSIGN_OR_RETURN(auto settings_rows, rows::query_printer_settings_rows(ctx, settings_query));
  std::map<std::string, std::string, std::less<>> settings_of;
  for (auto& row : settings_rows) settings_of.emplace(std::move(row.printer_id), std::move(row.settings));

  std::vector<PrinterRecord> out;
  out.reserve(printers.size());
  for (auto& row : printers) {
    auto settings_text = settings_of.find(row.printer_id);
    // One unreadable printer fails the whole load instead of being left out of the list.
    if (settings_text == settings_of.end()) return db_unavailable("printer settings are missing");
    auto connection = print::decode_printer_connection(row.connection);
    if (!connection) return db_unavailable(std::move(connection).error());
    auto settings = json::decode_text<PrinterSettings>(settings_text->second);
    if (!settings) return db_unavailable(std::move(settings).error());
    // The row's fields are moved out last, because the lookup and the decoding above still read
    // them.
    out.push_back(PrinterRecord{std::move(row.printer_id), std::move(row.name), std::move(row.execution_terminal_id),
                                std::move(*settings), std::move(*connection)});
  }
  return out;
}

// Printers without uses get no entry, so a caller must take a missing id as an empty list, as
// list_printers does.
Result<std::map<std::string, std::vector<PrinterUsage>>> load_printer_usages(crud::CrudContext& ctx,
                                                                             std::string_view location_name,
                                                                             const std::vector<std::string>& printer_ids) {
  std::map<std::string, std::vector<PrinterUsage>> out;
  if (printer_ids.empty()) return out;
  crud::RowQuery query;
  query.filter = crud::filter::all({in_location(location_name), crud::filter::in({s::value}, one_column_tuples(printer_ids)),
                                    crud::filter::in({s::key}, one_column_tuples(kPrinterKeys))});
  // The final loop visits the settings in this order and appends, which is what sorts each
  // printer's usages.
  query.sort = ascending({s::terminal_id, s::key});
  VELMORA_ASSIGN_OR_RETURN(auto settings, rows::query_terminal_settings_rows(ctx, query));
  if (settings.empty()) return out;

  // A set, so a terminal with several matching settings is looked up once.
  std::set<std::string, std::less<>> terminal_ids;
  for (const auto& row : settings) terminal_ids.insert(row.terminal_id);
  namespace t = rows::terminals_col;
  crud::RowQuery terminals_query;
  terminals_query.filter = crud::filter::all({crud::filter::eq(t::location_name, value(location_name)),
                                              crud::filter::in({t::terminal_id}, one_column_tuples(terminal_ids))});
  VELMORA_ASSIGN_OR_RETURN(auto terminals, rows::query_terminals_rows(ctx, terminals_query));
  std::map<std::string, std::string, std::less<>> name_of;
  for (auto& row : terminals) name_of.emplace(std::move(row.terminal_id), std::move(row.terminal_name));

  for (auto& row : settings) {
    auto name = name_of.find(row.terminal_id);
    // A setting whose terminal isn't found among the location's terminals is left out of the
    // usages.
    if (name == name_of.end()) continue;
    out[row.value].push_back(PrinterUsage{row.terminal_id, name->second, row.key});
  }
  return out;
}

// A setting is blanked when its location, key and value all match, so a terminal that has since
// chosen another printer keeps its choice.
Result<void> clear_printer_references(crud::CrudContext& ctx, std::string_view location_name,
                                      const std::vector<std::string>& printer_ids) {
  if (printer_ids.empty()) return {};
  return blank_terminal_settings(ctx, crud::filter::all({in_location(location_name),
                                                         crud::filter::in({s::key}, one_column_tuples(kPrinterKeys)),
                                                         crud::filter::in({s::value}, one_column_tuples(printer_ids))}));
}

Result<void> clear_label_printer_references(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view printer_id) {
  return blank_terminal_settings(ctx, crud::filter::all({in_location(location_name),
                                                         crud::filter::eq(s::key, value("label_printer_id")),
                                                         crud::filter::eq(s::value, value(printer_id))}));
}

// Works in two steps: find the settings that name the terminal, then blank the printer keys paired
// with them and those settings themselves. If T1 has default_print_terminal = D and D goes, T1
// loses receipt_printer_id, label_printer_id and default_print_terminal, but keeps
// invoice_printer_id, which is paired with another key.
Result<void> clear_print_terminal_references(crud::CrudContext& ctx, const rows::terminals_Row& terminal) {
  // A set, because default_print_terminal stands in two of the pairs.
  std::set<std::string_view> print_terminal_keys;
  for (const auto& pair : kPrinterSettingKeys) print_terminal_keys.insert(pair.print_terminal_key);
  crud::RowQuery query;
  query.filter = crud::filter::all({in_location(terminal.location_name),
                                    crud::filter::eq(s::value, value(terminal.terminal_id)),
                                    crud::filter::in({s::key}, one_column_tuples(print_terminal_keys))});
  // Must be read before anything is blanked: the value that identifies these rows is what the last
  // step erases.
  VELMORA_ASSIGN_OR_RETURN(auto naming, rows::query_terminal_settings_rows(ctx, query));
  if (naming.empty()) return {};

  std::vector<std::vector<value>> paired;
  for (const auto& row : naming) {
    // Runs through all pairs without stopping at the first match, since one print-terminal key can
    // lead to two printer keys.
    for (const auto& pair : kPrinterSettingKeys) {
      if (pair.print_terminal_key != row.key) continue;
      paired.push_back({value(row.terminal_id), value(pair.printer_key)});
    }
  }
  if (!paired.empty()) {
    // Terminal and key are matched as a pair. With T1 found through default_print_terminal and T2
    // through invoice_print_terminal, two separate lists would also blank T1's invoice printer and
    // T2's receipt printer.
    VELMORA_TRY(blank_terminal_settings(
        ctx, crud::filter::all({in_location(terminal.location_name), crud::filter::in({s::terminal_id, s::key}, paired)})));
  }
  return blank_terminal_settings(ctx, std::move(query.filter));
}

Result<void> delete_printers_of_terminal(crud::CrudContext& ctx, const rows::terminals_Row& terminal) {
  VELMORA_TRY(clear_print_terminal_references(ctx, terminal));
  crud::RowQuery executed;
  executed.filter = crud::filter::all({crud::filter::eq(p::location_name, value(terminal.location_name)),
                                       crud::filter::eq(p::execution_terminal_id, value(terminal.terminal_id))});
  VELMORA_ASSIGN_OR_RETURN(auto printers, rows::query_printers_rows(ctx, executed));
  if (printers.empty()) return {};
  // The ids are collected before the delete because the clearing afterwards needs them. It catches
  // terminals that name one of these printers without printing through the deleted terminal, which
  // the first step doesn't touch.
  std::vector<std::string> ids;
  for (const auto& row : printers) ids.push_back(row.printer_id);
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<rows::printers_Row>(),
                                crud::filter::in({p::printer_id}, one_column_tuples(ids))));
  return clear_printer_references(ctx, terminal.location_name, ids);
}

Result<std::vector<PrinterDetails>> list_printers(crud::CrudContext& ctx, const SignedInSession& session,
                                                  const PrintersListInput&) {
  const std::string& location = session.context.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto printers, load_printers(ctx, location));
  std::vector<std::string> ids;
  for (const auto& printer : printers) ids.push_back(printer.printer_id);
  VELMORA_ASSIGN_OR_RETURN(auto usages, load_printer_usages(ctx, location, ids));
  std::vector<PrinterDetails> out;
  out.reserve(printers.size());
  for (auto& printer : printers) {
    auto used = usages.find(printer.printer_id);
    // Worked out before the connection is moved into the details below; the usage lookup precedes
    // the move of the id for the same reason.
    bool labels = prints_labels(printer.connection);
    out.push_back(PrinterDetails{std::move(printer.printer_id), std::move(printer.name),
                                 std::move(printer.execution_terminal_id), std::move(printer.connection),
                                 std::move(printer.settings),
                                 used == usages.end() ? std::vector<PrinterUsage>{} : std::move(used->second), labels});
  }
  return out;
}

Result<PrintersDeleteInput> delete_printer(crud::CrudContext& ctx, const SignedInSession& session,
                                           const PrintersDeleteInput& input) {
  const std::string& location = session.context.location_name;
  // The location is part of the filter, so the id of another location's printer deletes nothing
  // and gets the same NOT_FOUND as an unknown id. Settings are cleared after this check, once a
  // printer has really been deleted.
  VELMORA_ASSIGN_OR_RETURN(std::uint64_t deleted,
                           crud::delete_rows(ctx, crud::record_table<rows::printers_Row>(),
                                             crud::filter::all({crud::filter::eq(p::location_name, value(location)),
                                                                crud::filter::eq(p::printer_id, value(input.printer_id))})));
  if (deleted == 0) return new_app_error(errc::NOT_FOUND, "printer does not exist");
  VELMORA_TRY(clear_printer_references(ctx, location, {input.printer_id}));
  return input;
}

}  // namespace velmora::printing
