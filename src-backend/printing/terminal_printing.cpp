/*
 * Clears the printing settings that would otherwise point at a terminal being deleted, or at its
 * printers. The first pass blanks print-terminal settings that name the terminal, together with
 * the printer choices that depend on them. The second pass deletes the printers the terminal
 * executes and blanks the remaining settings that hold their ids. Settings rows are kept with an
 * empty value, and the first failing database call ends the work.
 */
#include "printing/terminal_printing.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "tables/rows/printers.hpp"
#include "tables/rows/terminal_settings.hpp"

namespace velmora::printing {
namespace {

using boost::json::value;

struct PrintTerminalKey {
  std::string_view key;
  std::vector<std::string_view> printer_keys;
};

// Pairs each print-terminal key with the printer choices that lose their meaning once it is
// blanked. The vectors rule out a constexpr table, so it is built once on first use and returned
// by reference.
const std::array<PrintTerminalKey, 2>& print_terminal_keys() {
  static const std::array<PrintTerminalKey, 2> keys{{
      {"default_print_terminal", {"receipt_printer_id", "label_printer_id"}},
      {"invoice_print_terminal", {"invoice_printer_id"}},
  }};
  return keys;
}

constexpr std::array<std::string_view, 3> kPrinterIdKeys{"receipt_printer_id", "invoice_printer_id",
                                                         "label_printer_id"};

// The in filter takes one tuple per match with one value per column, so {"T1", "T2"} becomes
// {{"T1"}, {"T2"}}.
std::vector<std::vector<value>> one_column_tuples(const auto& texts) {
  std::vector<std::vector<value>> out;
  for (const auto& text : texts) out.push_back({value(std::string_view(text))});
  return out;
}

Result<void> blank_settings(crud::CrudContext& ctx, const crud::FilterNode& filter) {
  rows::terminal_settings_Patch patch{};
  patch.value = std::string();
  VELMORA_TRY(crud::update_records(ctx, filter, std::move(patch)));
  return {};
}

}  // namespace

Result<void> release_terminal_printing(crud::CrudContext& ctx, const rows::terminals_Row& terminal) {
  namespace s = rows::terminal_settings_col;
  auto in_location = crud::filter::eq(s::location_name, value(terminal.location_name));

  for (const auto& entry : print_terminal_keys()) {
    crud::RowQuery query;
    query.filter = crud::filter::all({in_location, crud::filter::eq(s::key, value(entry.key)),
                                      crud::filter::eq(s::value, value(terminal.terminal_id))});
    VELMORA_ASSIGN_OR_RETURN(auto naming, rows::query_terminal_settings_rows(ctx, query));
    if (naming.empty()) continue;
    std::vector<std::string> terminals;
    for (const auto& row : naming) terminals.push_back(row.terminal_id);
    std::vector<std::string_view> keys{entry.key};
    keys.insert(keys.end(), entry.printer_keys.begin(), entry.printer_keys.end());
    // Runs per entry so that the pairs do not mix: if T2 has default_print_terminal = T1, its
    // receipt and label printer ids are blanked here, but its invoice printer id is not.
    VELMORA_TRY(blank_settings(ctx, crud::filter::all({in_location, crud::filter::in({s::terminal_id}, one_column_tuples(terminals)),
                                                       crud::filter::in({s::key}, one_column_tuples(keys))})));
  }

  namespace p = rows::printers_col;
  crud::RowQuery executed;
  executed.filter = crud::filter::all({crud::filter::eq(p::location_name, value(terminal.location_name)),
                                       crud::filter::eq(p::execution_terminal_id, value(terminal.terminal_id))});
  // The printers are read before the delete because their ids are needed afterwards to find the
  // settings that name them.
  VELMORA_ASSIGN_OR_RETURN(auto removed, rows::query_printers_rows(ctx, executed));
  if (removed.empty()) return {};
  VELMORA_TRY(crud::delete_rows(ctx, crud::record_table<rows::printers_Row>(), executed.filter));
  std::vector<std::string> ids;
  for (const auto& row : removed) ids.push_back(row.printer_id);
  // Matches on the stored id without restricting the terminal, so it also reaches terminals that
  // the first pass did not touch.
  return blank_settings(ctx, crud::filter::all({in_location, crud::filter::in({s::key}, one_column_tuples(kPrinterIdKeys)),
                                                crud::filter::in({s::value}, one_column_tuples(ids))}));
}

}  // namespace velmora::printing
